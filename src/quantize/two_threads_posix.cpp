#include <pthread.h>

#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

namespace {

struct Job {
    HalfWork work;
    void* context;
};

void* run_second_half(void* job) {
    const Job& j = *static_cast<const Job*>(job);
    j.work(j.context, 1);
    return nullptr;
}

}  // namespace

void run_in_two_halves(HalfWork work, void* context) {
    Job job{work, context};
    pthread_t second;
    if (pthread_create(&second, nullptr, run_second_half, &job) != 0) {
        work(context, 0);
        work(context, 1);
        return;
    }
    work(context, 0);
    pthread_join(second, nullptr);
}

}  // namespace pixport::quantize_detail
