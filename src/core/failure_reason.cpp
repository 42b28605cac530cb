/*
 * Builds and prints the standard-error reason line; both printers go through print_reason, so
 * every such line has one prefix and the same flush order.
 */
#include "core/failure_reason.h"

namespace pixport {

void print_reason(std::FILE* console, std::FILE* reasons, const std::string& name,
                  const std::string& reason) {
    std::fflush(console);
    std::fprintf(reasons, "pixport: %s: %s\n", name.c_str(), reason.c_str());
    // Flushing here too keeps this line ahead of any console line printed after it.
    std::fflush(reasons);
}

void print_system_reason(std::FILE* console, std::FILE* reasons, const std::string& name, long code,
                         const std::string& remedy) {
    if (code == 0) return;
    std::string reason = system_message(code);
    if (!remedy.empty()) reason += "; " + remedy;
    print_reason(console, reasons, name, reason);
}

}  // namespace pixport
