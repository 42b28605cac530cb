// The key wait on a POSIX terminal: one key press, without echo and without Enter, with the
// terminal given back as it was on every way out (a signal that ends the tool, Ctrl-Z).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/exit_cleanup.h"
#include "serial/port_io.h"

namespace pixport::port_io {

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

}  // namespace pixport::port_io
