#include "serial/baud_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace pixport::port_io {

int set_exact_baud(int fd, std::uint32_t baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    // BOTHER: the speed is the number in c_ospeed / c_ispeed, not one of the Bxxx codes.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
    t.c_ospeed = baud;
    t.c_ispeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
}

}  // namespace pixport::port_io
