#include "core/exit_cleanup.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <iterator>

namespace pixport {

namespace {

struct Slot {
    ExitCleanupAction action;
    void* context;
    std::atomic<bool> used;
};

// Few owners exist at once: an output file, the port.
Slot slots[8];
std::atomic<bool> handler_installed{false};

// Ctrl-C, Ctrl-Break, a closed console window, a log-off or shut-down: the system runs this on
// a thread of its own and then ends the process.
BOOL WINAPI run_cleanups(DWORD) {
    for (std::size_t i = std::size(slots); i-- > 0;) {
        if (slots[i].used.exchange(false)) slots[i].action(slots[i].context);
    }
    return FALSE;  // the next handler, the system's own, ends the process
}

}  // namespace

int exit_cleanup_register(ExitCleanupAction action, void* context) {
    if (!handler_installed.exchange(true)) SetConsoleCtrlHandler(run_cleanups, TRUE);
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (!slots[i].used.load()) {
            slots[i].action = action;
            slots[i].context = context;
            slots[i].used.store(true);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void exit_cleanup_cancel(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= std::size(slots)) return;
    slots[slot].used.store(false);
}

// Windows writes no file in place: every output is renamed into place or goes to a device.
EndingSignalsHeld::EndingSignalsHeld() : saved_{} {}
EndingSignalsHeld::~EndingSignalsHeld() = default;

}  // namespace pixport
