/*
 * Starts a run by reserving the image buffer and parsing the command line once, to choose between
 * a plain job, the watch loop and a job with a JSON summary. It passes the raw arguments on, and
 * hands the parsed CommandLine only to run_watch.
 */
#include "cli/process.h"

#include <cstdio>

#include "cli/command_line.h"
#include "cli/job.h"
#include "cli/run_report.h"
#include "cli/watch.h"
#include "core/console_lines.h"
#include "core/image_buffer.h"
#include "output/console_tee.h"

namespace pixport {

int run_process(int argc, const char* const* argv) {
    JobIo io;
    io.buffer.capacity = kImageBufferCapacity;
    io.buffer.data = reserve_image_buffer(io.buffer.capacity);
    if (io.buffer.data == nullptr) {
        std::fputs(kLineNoImageBuffer, stderr);
        return kExitFailed;
    }
    io.live_bar = console_is_terminal(io.out);
    CommandLine cmd;
    if (!parse_command_line(argc, argv, cmd)) return run_job(argc, argv, io);  // usage, -h, ...
    if (cmd.watch) return run_watch(argc, argv, io, cmd);
    return run_job_with_summary(argc, argv, io, cmd.json_name);
}

}  // namespace pixport
