#include "watch/file_watch.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace pixport {

namespace {

using Clock = std::chrono::steady_clock;

// How often the files are looked at, and how long they must be still before a run where the
// system does not report the end of a write: an editor's save is complete by then.
constexpr int kPollMs = 20;
constexpr auto kStill = std::chrono::milliseconds(200);

bool all_exist(const std::vector<FileStamp>& stamps) {
    return std::all_of(stamps.begin(), stamps.end(), [](const FileStamp& s) { return s.exists; });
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
}  // namespace

std::vector<FileStamp> stamps_of(const std::vector<std::string>& files) {
    std::vector<FileStamp> stamps;
    for (const std::string& f : files) stamps.push_back(file_stamp(f));
    return stamps;
}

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

}  // namespace pixport
