/*
 * The second thread of SecondThread on Windows, built like the POSIX one: run gives half 1 of a
 * job to a thread sleeping on a condition variable, does half 0 itself and sleeps until that
 * thread's finished count matches the count it gave. A critical section guards the counters, the
 * job and the `end` flag; the thread copies the job under it and runs the half outside it. Unlike
 * the POSIX state, the lock and conditions are set up in start, and the destructor waits on the
 * thread's handle, closes it, then deletes the critical section.
 */
#include <windows.h>

#include <new>

#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

struct SecondThread::State {
    HANDLE thread = nullptr;
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE wake;  // a job was given, or the end
    CONDITION_VARIABLE done;  // the second thread's half is done
    HalfWork work = nullptr;
    void* context = nullptr;
    unsigned long given = 0;     // jobs given
    unsigned long finished = 0;  // jobs whose second half is done
    bool end = false;
};

namespace {

DWORD WINAPI serve(LPVOID state) {
    auto& s = *static_cast<SecondThread::State*>(state);
    EnterCriticalSection(&s.lock);
    // The last job count taken; waking with `given` unchanged is ignored.
    unsigned long seen = 0;
    for (;;) {
        while (s.given == seen && !s.end) SleepConditionVariableCS(&s.wake, &s.lock, INFINITE);
        if (s.end) break;
        seen = s.given;
        const HalfWork work = s.work;
        void* const context = s.context;
        // The half runs outside the lock, so run's thread can enter it to wait.
        LeaveCriticalSection(&s.lock);
        work(context, 1);
        EnterCriticalSection(&s.lock);
        s.finished = seen;
        WakeConditionVariable(&s.done);
    }
    LeaveCriticalSection(&s.lock);
    return 0;
}

}  // namespace

bool SecondThread::start() {
    state_ = new (std::nothrow) State;
    if (state_ != nullptr) {
        // Set up before CreateThread, because serve enters the lock as soon as it starts.
        InitializeCriticalSection(&state_->lock);
        InitializeConditionVariable(&state_->wake);
        InitializeConditionVariable(&state_->done);
        state_->thread = CreateThread(nullptr, 0, serve, state_, 0, nullptr);
        if (state_->thread != nullptr) return true;
        // The thread did not start: the critical section is deleted before the state is freed; the
        // condition variables need no deleting.
        DeleteCriticalSection(&state_->lock);
    }
    delete state_;
    state_ = nullptr;
    failed_ = true;
    return false;
}

void SecondThread::run(HalfWork work, void* context) {
    // The first call starts the thread; after a failure each run does half 0, then half 1, here.
    if ((state_ == nullptr && (failed_ || !start()))) {
        work(context, 0);
        work(context, 1);
        return;
    }
    State& s = *state_;
    EnterCriticalSection(&s.lock);
    s.work = work;
    s.context = context;
    // Raising `given` is how serve tells a new job from a spurious wake-up.
    ++s.given;
    WakeConditionVariable(&s.wake);
    LeaveCriticalSection(&s.lock);
    work(context, 0);
    EnterCriticalSection(&s.lock);
    while (s.finished != s.given) SleepConditionVariableCS(&s.done, &s.lock, INFINITE);
    LeaveCriticalSection(&s.lock);
}

SecondThread::~SecondThread() {
    if (state_ == nullptr) return;
    EnterCriticalSection(&state_->lock);
    state_->end = true;
    WakeConditionVariable(&state_->wake);
    LeaveCriticalSection(&state_->lock);
    // Waits for serve to leave its loop before the lock it uses is deleted.
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    DeleteCriticalSection(&state_->lock);
    delete state_;
}

}  // namespace pixport::quantize_detail
