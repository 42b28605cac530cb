// Exact line speeds on Linux. Kept apart from serial_posix.cpp: the kernel's termios2 header and
// the C library's <termios.h> cannot be included together.
#pragma once

#include <cstdint>

namespace pixport::port_io {

// Sets the input and output speed of the terminal `fd` to `baud` exactly (any rate, 900000
// included), leaving every other setting as it is. Returns 0, or the errno of the failure.
int set_exact_baud(int fd, std::uint32_t baud);

}  // namespace pixport::port_io
