#include <io.h>
#include <windows.h>

#include "serial/terminal_size.h"

namespace pixport::terminal_size {

// The console tells no resize; its size is read at each drawing, at most ten times a second.
ResizeWatch::ResizeWatch() = default;
ResizeWatch::~ResizeWatch() = default;

int columns(std::FILE* console) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(console)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool resized() { return true; }

}  // namespace pixport::terminal_size
