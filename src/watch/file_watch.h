// Waiting for a save of the files a job reads, for --watch. The waiting is common code
// (file_watch.cpp); what it needs from the system (a file's stamp, the clock, a pause,
// Ctrl-C, the ends of writes) is in file_watch_posix.cpp and file_watch_windows.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pixport {

// What tells one version of a file from the next: which file the name leads to, its size and
// its times. Equal stamps: the same file, unchanged.
struct FileStamp {
    bool exists = false;
    std::uint64_t identity[2] = {};  // device and inode; 0 where the system gives none
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;   // the last change of content or name, nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::string& name);

// What the system reported of a watched file's writers during one wait.
struct WriterState {
    bool writing = false;  // a write was reported and its end not yet (kept from wait to wait)
    bool ended = false;    // the end of a write came during this wait
};

// The ends of writes, where the system reports them: on Linux inotify's events on the watched
// files' folders (a write or a new file under the name; closed after writing, or a file moved
// onto the name, end it; a delete or a move away forgets it). Elsewhere start() is false, and
// the stillness alone tells when a save is complete.
class WriterEvents {
public:
    WriterEvents() = default;
    WriterEvents(const WriterEvents&) = delete;
    WriterEvents& operator=(const WriterEvents&) = delete;
    ~WriterEvents();

    // Starts listening for the writers of `files`. False when the system reports nothing.
    bool start(const std::vector<std::string>& files);
    // Applies every report that came since the last call to `states` (one per file, in the
    // order of `files`). False when reports were lost (too many at once): `states` is then
    // cleared, and the stillness decides.
    bool take(std::vector<WriterState>& states);

private:
    struct Folder {
        int watch = -1;
        std::vector<std::pair<std::string, std::size_t>> names;  // a file's name and its index
    };
    int handle_ = -1;
    std::vector<Folder> folders_;
};

// Whether another process holds the file open for writing, where the system can tell (a
// probe open that shares reading only, on Windows); false where it cannot.
bool held_for_writing(const std::string& name);
// The wall clock of the stamps' times, in nanoseconds since 1970.
std::int64_t wall_clock_ns();
void pause_ms(int ms);  // may end early when Ctrl-C is pressed

// While the watch waits, Ctrl-C (SIGINT; the console's Ctrl-C and Ctrl-Break on Windows) asks
// it to stop instead of ending the process. An interrupt ignored when the tool started stays
// ignored.
void begin_stop_on_interrupt();
bool stop_requested();
void end_stop_on_interrupt();

std::vector<FileStamp> stamps_of(const std::vector<std::string>& files);

// Waits until the files differ from `before` and their writers are done: where the system
// reports the end of a write (WriterEvents), at that end; otherwise once the files have been
// still for 200 ms and (where the system can tell) no other process holds one open for
// writing. False when Ctrl-C asked the watch to stop. `looked` is when `before` was taken;
// `events` and `writers` carry what the system reports of the writers, from wait to wait.
bool wait_for_change(const std::vector<std::string>& files, const std::vector<FileStamp>& before,
                     std::chrono::steady_clock::time_point looked, WriterEvents* events,
                     std::vector<WriterState>& writers);

}  // namespace pixport
