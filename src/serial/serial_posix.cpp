// The serial port on POSIX systems: open it for exclusive use and set its line, write with a
// bound on stalls, drain, close. The port list is in port_list_posix.cpp, the key wait in
// key_wait_posix.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core/exit_cleanup.h"
#include "serial/port_io.h"
#include "serial/posix_flavour.h"
#include "serial/serial_port.h"

#if PIXPORT_SERIAL_LINUX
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
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Drops the bytes still queued for the line, so the close does not wait for a stuck device.
void discard_output(int fd) {
    const int saved = errno;
    tcflush(fd, TCOFLUSH);
    errno = saved;
}

#if !PIXPORT_SERIAL_LINUX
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
    static const Rate rates[] = {
        {50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
        {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}};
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
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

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
#if !PIXPORT_SERIAL_LINUX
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
#if PIXPORT_SERIAL_LINUX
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

}  // namespace port_io

}  // namespace pixport
