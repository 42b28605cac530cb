/*
 * Records SIGWINCH in a flag while a ResizeWatch lives and puts the earlier handler back when it
 * ends; resized() reads and clears that flag, and columns() asks the terminal for its width.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serial/terminal_size.h"

namespace pixport::terminal_size {

namespace {

volatile sig_atomic_t g_resized = 0;
struct sigaction g_previous;

extern "C" void on_resize(int) { g_resized = 1; }

}  // namespace

ResizeWatch::ResizeWatch() {
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    // The port's writes and waits go on where the signal found them.
    sa.sa_flags = SA_RESTART;
    installed_ = sigaction(SIGWINCH, &sa, &g_previous) == 0;
}

ResizeWatch::~ResizeWatch() {
    if (installed_) sigaction(SIGWINCH, &g_previous, nullptr);
}

int columns(std::FILE* console) {
    struct winsize size {};
    // A stream that is not a terminal fails the ioctl, and then 0 is returned.
    if (ioctl(fileno(console), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool resized() {
    if (g_resized == 0) return false;
    g_resized = 0;
    return true;
}

}  // namespace pixport::terminal_size
