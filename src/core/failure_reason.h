// The line that says why a failure line was printed. Every failure the system reported keeps
// its own line on the console (the job's words, on standard output) and gets one more line on
// standard error with the system's reason: "pixport: <name>: <reason>". Refusals of the tool's
// own (a damaged image, too many tiles) have no such line.
#pragma once

#include <cstdio>
#include <string>

namespace pixport {

// The system's words for an error code: strerror on POSIX, FormatMessage on Windows, in UTF-8
// and without a line end. A code the system has no words for gives "error <code>".
std::string system_message(long code);

// Prints "pixport: <name>: <reason>" on `reasons`, after flushing `console`, so that on a
// terminal the line follows the failure line it explains.
void print_reason(std::FILE* console, std::FILE* reasons, const std::string& name,
                  const std::string& reason);

// The same with the system's words for `code`, and "; <remedy>" after them when a remedy is
// given. Prints nothing when `code` is 0: no system cause is known.
void print_system_reason(std::FILE* console, std::FILE* reasons, const std::string& name, long code,
                         const std::string& remedy = {});

}  // namespace pixport
