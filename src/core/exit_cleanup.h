// What must be undone when the process is ended from outside (a signal on POSIX, a console
// Ctrl event on Windows) while the code that owns it is still at work: a temporary file to
// remove, an exclusive serial port to release, a terminal to put back.
#pragma once

namespace pixport {

// An action runs inside a signal handler: it may only make async-signal-safe calls (unlink,
// close, ioctl, tcsetattr) on data that stays valid while it is registered.
using ExitCleanupAction = void (*)(void* context);

// Registers `action`; it runs once if the process is ended by a signal (SIGHUP, SIGINT, SIGTERM
// and the other signals whose default is to end the process, except those ignored at start,
// which stay ignored: under nohup a SIGHUP does not end the tool). Actions run newest first,
// then the process ends by the same signal. Returns a slot for `exit_cleanup_cancel`, or -1
// when every slot is taken.
int exit_cleanup_register(ExitCleanupAction action, void* context);

// Forgets the action of `slot` (the owner has undone the work itself). -1 is ignored.
void exit_cleanup_cancel(int slot);

// Holds the signals above while a write that cannot be undone runs (a file rewritten in place),
// so it completes before a signal takes effect; a signal that came meanwhile takes effect when
// the hold ends. Only SIGKILL (or a failing disk) can cut such a write short. The hold lasts
// as long as the object.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    unsigned char saved_[256];  // the signal mask before the hold
};

}  // namespace pixport
