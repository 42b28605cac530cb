// Which serial interfaces the POSIX files use: Linux's own (exact line speeds through termios2,
// the UART query) unless the build asks for the plain POSIX ones the other systems use.
// PIXPORT_GENERIC_POSIX (the CMake option of that name) builds those on Linux too, so the tests'
// machine compiles them.
#pragma once

#if defined(__linux__) && !defined(PIXPORT_GENERIC_POSIX)
#define PIXPORT_SERIAL_LINUX 1
#else
#define PIXPORT_SERIAL_LINUX 0
#endif
