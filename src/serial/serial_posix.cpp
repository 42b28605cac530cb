// The serial port and the console key on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/exit_cleanup.h"
#include "serial/port_io.h"
#include "serial/serial_port.h"

#ifdef __linux__
#include <linux/serial.h>

#include "serial/baud_linux.h"
#endif

namespace pixport {

void ensure_standard_descriptors() {
    // A descriptor 0 to 2 that is closed would be handed to the next open, and a port that
    // became standard input or output would receive the console lines.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd > 2) close(null_fd);
        }
    }
}

namespace port_io {

namespace {

int as_fd(Handle handle) { return static_cast<int>(handle); }

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Drops the bytes still queued for the line, so the close does not wait for a stuck device.
void discard_output(int fd) {
    const int saved = errno;
    tcflush(fd, TCOFLUSH);
    errno = saved;
}

#ifndef __linux__
// The speed code for `baud`: on systems whose codes are the rates themselves any rate passes;
// elsewhere only the standard rates have one.
bool speed_code(std::uint32_t baud, speed_t& code) {
#if B9600 == 9600
    code = static_cast<speed_t>(baud);
    return true;
#else
    struct Rate {
        std::uint32_t baud;
        speed_t code;
    };
    static const Rate rates[] = {{50, B50},     {75, B75},       {110, B110},     {134, B134},
                                 {150, B150},   {200, B200},     {300, B300},     {600, B600},
                                 {1200, B1200}, {1800, B1800},   {2400, B2400},   {4800, B4800},
                                 {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
                                 {115200, B115200}, {230400, B230400}};
    for (const Rate& r : rates) {
        if (r.baud == baud) {
            code = r.code;
            return true;
        }
    }
    return false;
#endif
}
#endif

// The one port a run opens, for the signal handler to release.
volatile sig_atomic_t port_fd = -1;
int port_cleanup_slot = -1;

void release_exclusive_and_close(int fd) {
#ifdef TIOCNXCL
    ioctl(fd, TIOCNXCL);
#endif
    close(fd);
}

extern "C" void release_port(void*) {
    if (port_fd >= 0) release_exclusive_and_close(port_fd);
}

// Raw bytes, 8 data bits, no parity, one stop bit, no modem control, receiver on. The flow
// control bits (IXON, IXOFF, IXANY, CRTSCTS) are left as the driver reported them.
void make_raw_8n1(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

namespace {

// The name of a user or a group, or its number when it has none.
std::string user_name(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    const group* gr = getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// Whether the process runs with `gid` among its groups.
bool process_in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

// Whether the account database lists the user as a member of `gid`: then a login after the
// user was added is all that is missing.
bool account_in_group(gid_t gid) {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr) return false;
    if (pw->pw_gid == gid) return true;
    const std::string me = pw->pw_name;
    const group* gr = getgrgid(gid);
    if (gr == nullptr) return false;
    for (char** member = gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (me == *member) return true;
    }
    return false;
}

// A device the user may not open: serial devices are usually open to one group (dialout,
// uucp), whose members may use them.
std::string access_remedy(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return {};
    const bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!group_may || st.st_gid == 0) return "only " + user_name(st.st_uid) + " may open it";
    const std::string group = group_name(st.st_gid);
    if (process_in_group(st.st_gid)) return {};  // refused for some other reason
    if (account_in_group(st.st_gid)) {
        return "you were added to group " + group + " after this login began: log in again";
    }
#ifdef __linux__
    return "the device belongs to group " + group + ": sudo usermod -aG " + group +
           " $USER, then log in again";
#else
    return "the device belongs to group " + group + ": join that group, then log in again";
#endif
}

}  // namespace

std::string open_failure_remedy(const std::string& device, OpenStep failed, long error) {
    if (failed == OpenStep::lock || (failed == OpenStep::open && error == EBUSY)) {
        return "another program has the port open";
    }
    if (failed != OpenStep::open) return {};
    if (error == EACCES) return access_remedy(device);
    if (error == ENOENT) return "pixport --list-ports lists the serial ports";
    return {};
}

namespace {

// The names in `folder`, sorted; false with errno when the folder cannot be read.
bool folder_names(const char* folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder);
    if (dir == nullptr) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(dir);
    std::sort(names.begin(), names.end());
    errno = read_error;
    return read_error == 0;
}

// The number after `prefix` in `name` ("ttyUSB12" -> 12), or -1 when the rest is no number.
long number_after(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() - prefix.size() > 6 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
        return -1;
    }
    return std::strtol(name.c_str() + prefix.size(), nullptr, 10);
}

// Whether ttyS<n> has a UART behind it: the kernel makes a node for every possible port, and
// most report the type "unknown" (0). sysfs tells everyone without opening the port; only
// without it is the driver asked, through an open that raises a real port's modem lines as
// any open does.
bool uart_present(const std::string& name) {
    std::ifstream type_file("/sys/class/tty/" + name + "/type");
    int type = 0;
    if (type_file >> type) return type != 0;
#ifdef TIOCGSERIAL
    // O_NONBLOCK: no wait for a carrier.
    const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info {};
    const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return known;
#else
    return false;
#endif
}

// "<node>: may open", or "<node>: may not open" and the remedy.
std::string node_line(const std::string& node) {
    if (access(node.c_str(), R_OK | W_OK) == 0) return node + ": may open";
    const std::string remedy = errno == EACCES ? access_remedy(node) : std::string();
    return node + ": may not open" + (remedy.empty() ? "" : "; " + remedy);
}

}  // namespace

bool list_ports(std::vector<std::string>& lines, std::string& where, long& error) {
    lines.clear();
    std::vector<std::string> names;
    // The names users know their adapters by: udev's links by device id.
    const char* const by_id = "/dev/serial/by-id";
    if (folder_names(by_id, names)) {
        for (const std::string& name : names) {
            const std::string link = std::string(by_id) + "/" + name;
            char target[PATH_MAX];
            if (realpath(link.c_str(), target) != nullptr) lines.push_back(link + " -> " + target);
        }
    } else if (errno != ENOENT) {
        where = by_id;
        error = errno;
        return false;
    }
    if (!folder_names("/dev", names)) {
        where = "/dev";
        error = errno;
        return false;
    }
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& name : names) {
            const long n = number_after(name, prefix);
            if (n < 0) continue;
            struct stat st {};
            if (::lstat(("/dev/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            if (std::string(prefix) == "ttyS" && !uart_present(name)) continue;
            found.emplace_back(n, name);
        }
        std::sort(found.begin(), found.end());
        for (const auto& f : found) lines.push_back(node_line("/dev/" + f.second));
    }
    return true;
}

std::string device_for_port_number(std::int32_t port_number) {
    // COM1 is the first serial port, /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(std::int64_t{port_number} - 1);
}

OpenResult open_port(const std::string& device, std::uint32_t baud_rate) {
    OpenResult r;
    // O_NOCTTY: the port never becomes the controlling terminal, so its hang-up cannot kill the
    // tool. O_NONBLOCK: the open does not wait for a carrier, and writes can be bounded in time.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.failed = OpenStep::open;
        r.error = errno;
        return r;
    }
    // Exclusive use: a port another process holds does not open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        r.failed = OpenStep::lock;
        r.error = errno;
        close(fd);
        return r;
    }
#ifdef TIOCEXCL
    ioctl(fd, TIOCEXCL);  // refuses further opens of the terminal (root passes it)
#endif
    r.handle = fd;
    // The exclusive mode outlives the tool while another program holds the port: a signal
    // that ends the tool releases the port as the normal end does.
    port_fd = fd;
    port_cleanup_slot = exit_cleanup_register(release_port, nullptr);

    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        r.failed = OpenStep::get_state;
        r.error = errno;
        return r;
    }
    if (baud_rate == 0) {
        // Speed 0 means "hang up" to a terminal; the line is left exactly as it is.
        r.failed = OpenStep::set_state;
        r.error = EINVAL;
        return r;
    }
    make_raw_8n1(t);
#ifndef __linux__
    speed_t code{};
    if (!speed_code(baud_rate, code) || cfsetspeed(&t, code) != 0) {
        r.failed = OpenStep::set_state;
        r.error = EINVAL;
        return r;
    }
#endif
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        r.failed = OpenStep::set_state;
        r.error = errno;
        return r;
    }
#ifdef __linux__
    if (const int e = set_exact_baud(fd, baud_rate); e != 0) {
        r.failed = OpenStep::set_state;
        r.error = e;
        return r;
    }
#endif
    // DTR off. A device without modem lines (a pseudo-terminal) refuses this; that is fine.
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIC, &dtr);
    return r;
}

bool write_all(Handle handle, const std::uint8_t* data, std::size_t size, long& error,
               int stall_limit_ms) {
    const int fd = as_fd(handle);
    error = 0;
    std::int64_t last_progress = now_ms();
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            last_progress = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            discard_output(fd);
            return false;
        }
        // The line's buffer is full: wait for room, but not for ever.
        const std::int64_t left = stall_limit_ms - (now_ms() - last_progress);
        if (left <= 0) {
            discard_output(fd);
            error = kStalled;
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            error = errno;
            discard_output(fd);
            return false;
        }
        if (ready > 0 && (p.revents & POLLOUT) == 0 &&
            (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            discard_output(fd);
            error = EIO;  // the device went away
            errno = EIO;
            return false;
        }
    }
    return true;
}

bool drain(Handle handle, long& error, int stall_limit_ms) {
    const int fd = as_fd(handle);
    error = 0;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return true;  // not a terminal: nothing is queued
#ifdef TIOCOUTQ
    // tcdrain waits without a limit; watch the queue shrink first, so a stalled line fails.
    std::int64_t last_progress = now_ms();
    int last_queued = -1;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (last_queued < 0 || queued < last_queued) {
            last_queued = queued;
            last_progress = now_ms();
        } else if (now_ms() - last_progress >= stall_limit_ms) {
            discard_output(fd);
            error = kStalled;
            errno = ETIMEDOUT;
            return false;
        }
        sleep_ms(2);
    }
#else
    (void)stall_limit_ms;
#endif
    while (tcdrain(fd) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        discard_output(fd);
        return false;
    }
    return true;
}

void close_port(Handle handle) {
    exit_cleanup_cancel(port_cleanup_slot);
    port_cleanup_slot = -1;
    port_fd = -1;
    release_exclusive_and_close(as_fd(handle));
}

// ---- one key from the console ----

namespace {

// The terminal in key mode, for the signal handlers to put back.
volatile sig_atomic_t key_fd = -1;
termios key_saved{};
termios key_raw{};

extern "C" void restore_terminal(void*) {
    if (key_fd >= 0) tcsetattr(key_fd, TCSANOW, &key_saved);
}

// Ctrl-Z (or kill -TSTP) while waiting: the shell gets its terminal back as it was, and the
// wait goes on in key mode once the tool is continued.
extern "C" void stop_with_terminal_restored(int) {
    const int saved_errno = errno;
    if (key_fd >= 0) tcsetattr(key_fd, TCSANOW, &key_saved);
    struct sigaction dfl {};
    struct sigaction ours {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the process stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    if (key_fd >= 0) tcsetattr(key_fd, TCSANOW, &key_raw);
    errno = saved_errno;
}

class KeyMode {
public:
    // Takes standard input when it is a terminal, else the process's terminal.
    bool enter() {
        if (isatty(STDIN_FILENO) != 0) {
            fd_ = STDIN_FILENO;
        } else {
            fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return false;
            own_fd_ = true;
        }
        if (tcgetattr(fd_, &key_saved) != 0) return false;
        key_raw = key_saved;
        // One byte at a time, no echo, and Ctrl-C arrives as a key instead of a signal.
        key_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        key_raw.c_cc[VMIN] = 1;
        key_raw.c_cc[VTIME] = 0;

        key_fd = fd_;
        // Every signal that ends the process puts the terminal back first.
        cleanup_slot_ = exit_cleanup_register(restore_terminal, nullptr);
        struct sigaction sa {};
        sa.sa_handler = stop_with_terminal_restored;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        struct sigaction old {};
        // A stop signal ignored at start stays ignored.
        if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            tstp_set_ = sigaction(SIGTSTP, &sa, &old_tstp_) == 0;
        }
        if (tcsetattr(fd_, TCSANOW, &key_raw) != 0) return false;
        changed_ = true;
        return true;
    }

    // One byte; -1 when the terminal went away.
    int read_byte() const {
        for (;;) {
            unsigned char c = 0;
            const ssize_t n = read(fd_, &c, 1);
            if (n == 1) return c;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, -1);
                continue;
            }
            return -1;
        }
    }

    // The rest of a key that sends several bytes (an arrow key) must not reach the shell.
    void discard_input() const { tcflush(fd_, TCIFLUSH); }

    ~KeyMode() {
        if (changed_) tcsetattr(fd_, TCSANOW, &key_saved);
        if (tstp_set_) sigaction(SIGTSTP, &old_tstp_, nullptr);
        exit_cleanup_cancel(cleanup_slot_);
        key_fd = -1;
        if (own_fd_) close(fd_);
    }

    KeyMode() = default;
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    int fd_ = -1;
    bool own_fd_ = false;
    bool changed_ = false;
    bool tstp_set_ = false;
    int cleanup_slot_ = -1;
    struct sigaction old_tstp_ {};
};

}  // namespace

KeyRead read_one_key(std::FILE* console, const char* prompt) {
    KeyMode mode;
    if (!mode.enter()) return KeyRead::no_terminal;
    std::fputs(prompt, console);
    std::fflush(console);
    const int key = mode.read_byte();
    if (key < 0) return KeyRead::failed;
    mode.discard_input();
    return key == 0x03 ? KeyRead::cancelled : KeyRead::pressed;
}

}  // namespace port_io

}  // namespace pixport
