/*
 * Sets the line end of text output on POSIX systems to a bare LF.
 */
#include "output/hex_text.h"

namespace pixport {

const std::string_view kTextNewline = "\n";

}  // namespace pixport
