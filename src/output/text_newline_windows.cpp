#include "output/hex_text.h"

namespace pixport {

// Text files on Windows end their lines in CR LF.
const std::string_view kTextNewline = "\r\n";

}  // namespace pixport
