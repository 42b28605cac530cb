/*
 * The second thread of SecondThread on POSIX threads: run hands half 1 of a job to a thread parked
 * on a condition variable, does half 0 itself, then waits until that thread reports the job done.
 * Two counters under one mutex, `given` and `finished`, tie each wake-up and each finish to one
 * job, so a spurious wake-up runs nothing. The destructor sets `end`, wakes the thread and joins
 * it before the state is freed.
 */
#include <pthread.h>

#include <new>

#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

struct SecondThread::State {
    pthread_t thread;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a job was given, or the end
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // the second thread's half is done
    HalfWork work = nullptr;
    void* context = nullptr;
    unsigned long given = 0;     // jobs given
    unsigned long finished = 0;  // jobs whose second half is done
    bool end = false;
};

namespace {

void* serve(void* state) {
    auto& s = *static_cast<SecondThread::State*>(state);
    pthread_mutex_lock(&s.mutex);
    // The count of the last job taken; a wake-up while `given` still equals it is waited out.
    unsigned long seen = 0;
    for (;;) {
        while (s.given == seen && !s.end) pthread_cond_wait(&s.wake, &s.mutex);
        // `end` is checked before any pending job.
        if (s.end) break;
        seen = s.given;
        const HalfWork work = s.work;
        void* const context = s.context;
        // Work and context are copied under the lock, so the lock can be let go while this half
        // runs.
        pthread_mutex_unlock(&s.mutex);
        work(context, 1);
        pthread_mutex_lock(&s.mutex);
        s.finished = seen;
        pthread_cond_signal(&s.done);
    }
    pthread_mutex_unlock(&s.mutex);
    return nullptr;
}

}  // namespace

bool SecondThread::start() {
    // With nothrow new, a failed allocation makes start fail instead of throwing, and run does
    // both halves on the calling thread.
    state_ = new (std::nothrow) State;
    if (state_ != nullptr && pthread_create(&state_->thread, nullptr, serve, state_) == 0)
        return true;
    delete state_;
    state_ = nullptr;
    // Kept so later runs do not try to start a thread again.
    failed_ = true;
    return false;
}

void SecondThread::run(HalfWork work, void* context) {
    if ((state_ == nullptr && (failed_ || !start()))) {
        work(context, 0);
        work(context, 1);
        return;
    }
    State& s = *state_;
    pthread_mutex_lock(&s.mutex);
    s.work = work;
    s.context = context;
    // A new count is what serve waits for: `given` no longer equals its `seen`.
    ++s.given;
    pthread_cond_signal(&s.wake);
    pthread_mutex_unlock(&s.mutex);
    work(context, 0);
    pthread_mutex_lock(&s.mutex);
    while (s.finished != s.given) pthread_cond_wait(&s.done, &s.mutex);
    pthread_mutex_unlock(&s.mutex);
}

SecondThread::~SecondThread() {
    if (state_ == nullptr) return;
    pthread_mutex_lock(&state_->mutex);
    state_->end = true;
    pthread_cond_signal(&state_->wake);
    pthread_mutex_unlock(&state_->mutex);
    // Joined before the mutex and conditions are destroyed, since serve holds the mutex until it
    // leaves its loop.
    pthread_join(state_->thread, nullptr);
    pthread_mutex_destroy(&state_->mutex);
    pthread_cond_destroy(&state_->wake);
    pthread_cond_destroy(&state_->done);
    delete state_;
}

}  // namespace pixport::quantize_detail
