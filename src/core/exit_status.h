// The process's exit statuses.
#pragma once

namespace pixport {

inline constexpr int kExitOk = 0;      // the job did what was asked
inline constexpr int kExitFailed = 1;  // a failure line was printed
inline constexpr int kExitUsage = 2;   // the command line lacks the two names

}  // namespace pixport
