#include "cli/watch.h"

#include <chrono>
#include <vector>

#include "cli/run_report.h"
#include "core/console_lines.h"
#include "watch/file_watch.h"

namespace pixport {

namespace {

using Clock = std::chrono::steady_clock;

void print_watching(std::FILE* to, const std::vector<std::string>& files) {
    std::fputs(kLineWatching, to);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) std::fputs(i + 1 == files.size() ? " and " : ", ", to);
        std::fprintf(to, "'%s'", files[i].c_str());
    }
    std::fputs(kLineWatchingEnd, to);
    std::fflush(to);
}

// A watch whose job writes a file it watches would run again on its own writes, with no edit
// in between (a raw job converting INPUT onto itself shrinks or grows it each run): false with
// `failure` when a file the job writes is a watched one.
bool check_watch_writes_no_watched_file(const CommandLine& cmd,
                                        const std::vector<std::string>& files, Failure& failure) {
    std::vector<JobFileRole> watched;
    for (const std::string& name : files) {
        watched.push_back({watched.empty() ? JobRole::input : JobRole::palette_source, name});
    }
    // The summary is refused for naming any file of the job before each run.
    for (const JobFileRole& file : files_the_job_may_write(cmd)) {
        if (!check_not_among(watched, file, failure, false)) {
            failure.kind = FailureKind::writes_watched_file;
            return false;
        }
    }
    return true;
}

}  // namespace

int run_watch(int argc, const char* const* argv, JobIo& io, const CommandLine& cmd) {
    const std::vector<std::string> files = watched_files(cmd);
    Failure failure;
    if (!check_watch_writes_no_watched_file(cmd, files, failure)) {
        print_failure(io.out, io.err, failure);
        std::fflush(io.out);
        return kExitFailed;
    }
    // Listening from before the first run, so the end of a save made during a run is heard.
    WriterEvents events;
    const bool reported = events.start(files);
    std::vector<WriterState> writers(files.size());
    for (;;) {
        // Taken before the run, so a save made while it runs starts the next one.
        const std::vector<FileStamp> before = stamps_of(files);
        const Clock::time_point looked = Clock::now();
        run_job_with_summary(argc, argv, io, cmd.json_name);
        std::fflush(io.out);
        print_watching(io.err, files);
        if (!wait_for_change(files, before, looked, reported ? &events : nullptr, writers)) {
            return kExitOk;
        }
        // Each run starts from a buffer that reads as 0 past its input, as the first did.
        reset_image_buffer(io.buffer.data, io.buffer.capacity);
    }
}

}  // namespace pixport
