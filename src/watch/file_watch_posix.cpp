#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>

#include "watch/file_watch.h"

namespace pixport {

namespace {

volatile sig_atomic_t g_stop = 0;
struct sigaction g_previous;
bool g_handling = false;

extern "C" void on_interrupt(int) { g_stop = 1; }

std::int64_t ns(const struct timespec& t) {
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

FileStamp file_stamp(const std::string& name) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.identity[0] = static_cast<std::uint64_t>(st.st_dev);
    stamp.identity[1] = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = ns(st.st_mtim);
    // A rename or a write moves the status change time too.
    stamp.changed = ns(st.st_ctim);
    return stamp;
}

std::int64_t wall_clock_ns() {
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return ns(t);
}

#if defined(__linux__)

namespace {

// The folder part of a name ("." for none) and its last part.
std::pair<std::string, std::string> split_name(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {".", name};
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// A new file made by a link or a rename gets no close: its first write tells.
constexpr std::uint32_t kWrite = IN_MODIFY;
constexpr std::uint32_t kEnd = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr std::uint32_t kGone = IN_DELETE | IN_MOVED_FROM;

}  // namespace

bool WriterEvents::start(const std::vector<std::string>& files) {
    handle_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (handle_ < 0) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto [folder, base] = split_name(files[i]);
        // The folder, not the file: an editor's rename over the name is a new file.
        const int watch = inotify_add_watch(handle_, folder.c_str(), kWrite | kEnd | kGone);
        if (watch < 0 || base.empty()) {
            // One file the system cannot report on: the stillness decides for all.
            close(handle_);
            handle_ = -1;
            folders_.clear();
            return false;
        }
        Folder* f = nullptr;
        for (Folder& known : folders_) {
            if (known.watch == watch) f = &known;
        }
        if (f == nullptr) f = &folders_.emplace_back(Folder{watch, {}});
        f->names.emplace_back(base, i);
    }
    return true;
}

bool WriterEvents::take(std::vector<WriterState>& states) {
    if (handle_ < 0) return true;
    alignas(struct inotify_event) char buffer[16384];
    bool whole = true;
    for (;;) {
        const ssize_t got = read(handle_, buffer, sizeof buffer);
        if (got <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < got;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                whole = false;
                continue;
            }
            if (event.len == 0) continue;  // the folder itself
            for (const Folder& f : folders_) {
                if (f.watch != event.wd) continue;
                for (const auto& [base, index] : f.names) {
                    if (base != name || index >= states.size()) continue;
                    WriterState& s = states[index];
                    if ((event.mask & kWrite) != 0) s.writing = true;
                    if ((event.mask & kEnd) != 0) {
                        s.writing = false;
                        s.ended = true;
                    }
                    if ((event.mask & kGone) != 0) s.writing = false;
                }
            }
        }
    }
    return whole;
}

WriterEvents::~WriterEvents() {
    if (handle_ >= 0) close(handle_);
}

#else

// No report of the end of a write: the stillness decides.
bool WriterEvents::start(const std::vector<std::string>&) { return false; }
bool WriterEvents::take(std::vector<WriterState>&) { return true; }
WriterEvents::~WriterEvents() = default;

#endif

bool held_for_writing(const std::string&) { return false; }

void pause_ms(int ms) {
    struct timespec t {};
    t.tv_sec = ms / 1000;
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    nanosleep(&t, nullptr);  // Ctrl-C ends it early
}

void begin_stop_on_interrupt() {
    g_stop = 0;
    if (sigaction(SIGINT, nullptr, &g_previous) != 0) return;
    if (g_previous.sa_handler == SIG_IGN) return;  // ignored at start, as under nohup
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the pause ends at once
    g_handling = sigaction(SIGINT, &sa, nullptr) == 0;
}

bool stop_requested() { return g_stop != 0; }

void end_stop_on_interrupt() {
    if (g_handling) sigaction(SIGINT, &g_previous, nullptr);
    g_handling = false;
}

}  // namespace pixport
