// --watch: after the job, pixport waits for a change of the files the job reads and runs the
// same job again, until Ctrl-C. The waiting for a save is watch/file_watch.h.
#pragma once

#include "cli/command_line.h"
#include "cli/job.h"

namespace pixport {

// Runs the job of this command line, then again after each change of a watched file, once its
// writer is done with it: where the system reports the end of a write (WriterEvents), at that
// end; otherwise once the files have been still for 200 ms and (where the system can tell) no
// other process holds one open for writing. Each run is whole (the port is opened
// again, the summary rewritten); a run that fails leaves the watch going. Ctrl-C between runs
// ends it with status 0; during a run it ends the process as it ends any job.
int run_watch(int argc, const char* const* argv, JobIo& io, const CommandLine& cmd);

}  // namespace pixport
