/*
 * POSIX wording of the usage note on COM port numbers.
 */
#include "cli/job.h"

namespace pixport {

const char* port_number_note() { return "COM<n> is /dev/ttyS<n-1> (COM1 is /dev/ttyS0)"; }

}  // namespace pixport
