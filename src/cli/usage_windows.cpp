/*
 * Windows wording of the usage note on COM port numbers.
 */
#include "cli/job.h"

namespace pixport {

const char* port_number_note() { return "COM<n> is the Windows port of that number"; }

}  // namespace pixport
