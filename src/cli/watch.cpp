#include "cli/watch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "cli/run_report.h"
#include "core/console_lines.h"
#include "core/failure.h"
#include "core/image_buffer.h"
#include "output/job_files.h"

namespace pixport {

namespace {

using Clock = std::chrono::steady_clock;

// How often the files are looked at, and how long they must be still before a run where the
// system does not report the end of a write: an editor's save is complete by then.
constexpr int kPollMs = 20;
constexpr auto kStill = std::chrono::milliseconds(200);

std::vector<FileStamp> stamps_of(const std::vector<std::string>& files) {
    std::vector<FileStamp> stamps;
    for (const std::string& f : files) stamps.push_back(file_stamp(f));
    return stamps;
}

bool all_exist(const std::vector<FileStamp>& stamps) {
    return std::all_of(stamps.begin(), stamps.end(), [](const FileStamp& s) { return s.exists; });
}

void print_watching(std::FILE* to, const std::vector<std::string>& files) {
    std::fputs(kLineWatching, to);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) std::fputs(i + 1 == files.size() ? " and " : ", ", to);
        std::fprintf(to, "'%s'", files[i].c_str());
    }
    std::fputs(kLineWatchingEnd, to);
    std::fflush(to);
}

// Whether a save is complete: no writer is still at it, and one was reported done or the
// files have been still for kStill (then, where the system can tell, no other process holds
// one open for writing).
bool writers_done(const std::vector<std::string>& files, const std::vector<WriterState>& writers,
                  bool still) {
    bool ended = false;
    for (const WriterState& w : writers) {
        if (w.writing) return false;
        ended = ended || w.ended;
    }
    if (ended) return true;
    if (!still) return false;
    return std::none_of(files.begin(), files.end(), held_for_writing);
}

// Waits until the files differ from `before` and their writers are done; false when Ctrl-C
// asked the watch to stop. `looked` is when `before` was taken; `events` and `writers` carry
// what the system reports of the writers, from wait to wait.
bool wait_for_change(const std::vector<std::string>& files, const std::vector<FileStamp>& before,
                     Clock::time_point looked, WriterEvents* events,
                     std::vector<WriterState>& writers) {
    std::vector<FileStamp> seen = before;
    Clock::time_point last_change = looked;
    for (WriterState& w : writers) w.ended = false;
    begin_stop_on_interrupt();
    bool changed = false;
    while (!stop_requested()) {
        pause_ms(kPollMs);
        if (stop_requested()) break;
        const Clock::time_point now = Clock::now();
        std::vector<FileStamp> current = stamps_of(files);
        // Taken after the stamps: every write they show has its report among these, so an
        // end reported earlier is never taken for the end of a later write.
        if (events != nullptr && !events->take(writers)) {
            for (WriterState& w : writers) w = WriterState{};
        }
        if (current != seen) {
            // The change happened after the last look. The file's own change time places it
            // closer when the clocks agree (a save made during the run counts from when it was
            // made, not from when it was seen).
            std::int64_t newest = 0;
            for (const FileStamp& s : current) newest = std::max(newest, s.changed);
            const auto since_look =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - looked);
            const auto age = std::clamp(std::chrono::nanoseconds(wall_clock_ns() - newest),
                                        std::chrono::nanoseconds(0), since_look);
            last_change = now - age;
            seen = std::move(current);
        }
        looked = now;
        // A file that is gone (an editor between its delete and its write) is waited for.
        if (seen != before && all_exist(seen)) {
            const bool still = now - last_change >= kStill;
            if (writers_done(files, writers, still)) {
                changed = true;
                break;
            }
            // A file held open for writing is looked at again after another kStill.
            if (still) last_change = now;
        }
    }
    end_stop_on_interrupt();
    return changed;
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
