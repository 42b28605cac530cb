// Running a piece of work in two halves at once, one on a second thread. The halves write
// disjoint memory and what they compute does not depend on which runs first, so the result is
// the same bytes with one thread or two (the work also runs on one when no thread could be
// started).
#pragma once

#include <cstddef>

namespace pixport::quantize_detail {

using HalfWork = void (*)(void* context, int half);

// Runs work(context, 1) on a second thread and work(context, 0) on this one, and returns when
// both are done; when no second thread starts, runs both here, 0 first.
void run_in_two_halves(HalfWork work, void* context);

// Runs `work` on the halves [0, mid) and [mid, count) of a range, on two threads when
// `two_threads`, else on this one; work(begin, end).
template <typename Work>
void split_in_two(bool two_threads, std::size_t count, const Work& work) {
    const std::size_t mid = count / 2;
    if (!two_threads) {
        work(std::size_t{0}, count);
        return;
    }
    struct Context {
        const Work* work;
        std::size_t mid, count;
    } context{&work, mid, count};
    run_in_two_halves(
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
