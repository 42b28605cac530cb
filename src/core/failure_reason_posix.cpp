#include <cstring>

#include "core/failure_reason.h"

namespace pixport {

std::string system_message(long code) {
    // One thread: strerror's buffer is not shared with anyone.
    const char* text = std::strerror(static_cast<int>(code));
    if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
    return text;
}

}  // namespace pixport
