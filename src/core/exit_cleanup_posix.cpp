#include "core/exit_cleanup.h"

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace pixport {

namespace {

// The signals whose default action ends the process and that can come from outside: a user's
// Ctrl-C or Ctrl-\, a closed terminal, kill, a timer, a closed pipe, a resource limit.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,
                              SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

struct Slot {
    ExitCleanupAction action;
    void* context;
    volatile sig_atomic_t used;
};

// Few owners exist at once: an output file, the port, the terminal.
Slot slots[8];
bool handlers_installed = false;

// What each signal did before: the default action, or a handler of whoever embeds the job
// (the fuzzer's).
struct sigaction previous[std::size(kEndingSignals)];

extern "C" void run_cleanups_and_end(int sig) {
    for (std::size_t i = std::size(slots); i-- > 0;) {
        if (slots[i].used != 0) {
            slots[i].used = 0;
            slots[i].action(slots[i].context);
        }
    }
    // The signal is blocked until this handler returns; then what it did before happens: the
    // default action ends the process.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == sig) sigaction(sig, &previous[i], nullptr);
    }
    raise(sig);
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = run_cleanups_and_end;
    // Every other ending signal waits while the cleanups run, so none runs twice.
    sigemptyset(&sa.sa_mask);
    for (const int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        const int sig = kEndingSignals[i];
        if (sigaction(sig, nullptr, &previous[i]) != 0) continue;
        if (previous[i].sa_handler == SIG_IGN) continue;  // ignored at start: stays ignored
        sigaction(sig, &sa, nullptr);
    }
    handlers_installed = true;
}

}  // namespace

int exit_cleanup_register(ExitCleanupAction action, void* context) {
    if (!handlers_installed) install_handlers();
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (slots[i].used == 0) {
            slots[i].action = action;
            slots[i].context = context;
            // The handler must see the action before the slot counts as used.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slots[i].used = 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void exit_cleanup_cancel(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= std::size(slots)) return;
    slots[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

EndingSignalsHeld::EndingSignalsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof saved_, "a signal set fits the saved mask");
    sigset_t hold;
    sigemptyset(&hold);
    for (const int sig : kEndingSignals) sigaddset(&hold, sig);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &hold, &old);
    std::memcpy(saved_, &old, sizeof old);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace pixport
