/*
 * POSIX side of the watch: file stamps read with stat, the wall clock, a millisecond pause, and a
 * SIGINT handler that only sets a flag. begin_stop_on_interrupt clears the flag and installs the
 * handler, keeping the previous action. stop_requested reads the flag. end_stop_on_interrupt puts
 * the previous action back only when begin installed its own.
 */
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <ctime>

#include "cli/watch.h"

namespace pixport {

namespace {

volatile sig_atomic_t g_stop = 0;
struct sigaction g_previous;
bool g_handling = false;

extern "C" void on_interrupt(int) { g_stop = 1; }

std::int64_t ns(const struct timespec& t) {
    // Seconds and nanoseconds as one count of nanoseconds; e.g. 2 s and 500 ns give 2000000500.
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

FileStamp file_stamp(const std::string& name) {
    FileStamp stamp;
    struct stat st {};
    // A file stat cannot read keeps the default stamp.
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
