// Running a piece of work in two halves at once, one on a second thread. The halves write
// disjoint memory and what they compute does not depend on which runs first, so the result is
// the same bytes with one thread or two (the work also runs on one when no thread could be
// started).
#pragma once

#include <cstddef>

namespace pixport::quantize_detail {

using HalfWork = void (*)(void* context, int half);

// A second thread kept while a reduction runs: a reduction splits its work some hundred times,
// and waking a waiting thread costs far less than starting one each time. The thread starts
// when first needed and ends with the object.
class SecondThread {
public:
    SecondThread() = default;
    ~SecondThread();
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    // Runs work(context, 1) on the second thread and work(context, 0) on this one, and returns
    // when both are done; when no second thread could start, runs both here, 0 first.
    void run(HalfWork work, void* context);

    struct State;  // the system's thread and what it waits on (two_threads_*.cpp)

private:
    bool start();
    State* state_ = nullptr;
    bool failed_ = false;
};

// Runs `work` on the halves [0, mid) and [mid, count) of a range, on `second` and this thread,
// or all on this one when `second` is null; work(begin, end).
template <typename Work>
void split_in_two(SecondThread* second, std::size_t count, const Work& work) {
    const std::size_t mid = count / 2;
    if (second == nullptr) {
        work(std::size_t{0}, count);
        return;
    }
    struct Context {
        const Work* work;
        std::size_t mid, count;
    } context{&work, mid, count};
    second->run(
        [](void* c, int half) {
            const auto& ctx = *static_cast<const Context*>(c);
            if (half == 0) {
                (*ctx.work)(std::size_t{0}, ctx.mid);
            } else {
                (*ctx.work)(ctx.mid, ctx.count);
            }
        },
        &context);
}

}  // namespace pixport::quantize_detail
