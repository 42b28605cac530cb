// The width of the terminal the upload bar is drawn on, and its changes while the bar is
// drawn. terminal_size_posix.cpp and terminal_size_windows.cpp implement it.
#pragma once

#include <cstdio>

namespace pixport::terminal_size {

// While one lives, a change of the terminal's size is noticed (SIGWINCH on POSIX; on Windows
// the console's size is read at each drawing). What was there before comes back afterwards.
class ResizeWatch {
public:
    ResizeWatch();
    ~ResizeWatch();
    ResizeWatch(const ResizeWatch&) = delete;
    ResizeWatch& operator=(const ResizeWatch&) = delete;

private:
    bool installed_ = false;
};

// The width of the terminal `console` writes to, in columns; 0 when it cannot be told.
int columns(std::FILE* console);

// Whether the size may have changed since the last call (a resize was signalled, or, where
// none is, always).
bool resized();

}  // namespace pixport::terminal_size
