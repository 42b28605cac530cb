// The whole process around one job: the image buffer, then the job.
#pragma once

namespace pixport {

// Reserves the image buffer and runs the job of this command line (names in UTF-8 on Windows,
// as the system gave them elsewhere). Returns the exit status.
int run_process(int argc, const char* const* argv);

}  // namespace pixport
