#include <windows.h>

#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

namespace {

struct Job {
    HalfWork work;
    void* context;
};

DWORD WINAPI run_second_half(LPVOID job) {
    const Job& j = *static_cast<const Job*>(job);
    j.work(j.context, 1);
    return 0;
}

}  // namespace

void run_in_two_halves(HalfWork work, void* context) {
    Job job{work, context};
    HANDLE second = CreateThread(nullptr, 0, run_second_half, &job, 0, nullptr);
    if (second == nullptr) {
        work(context, 0);
        work(context, 1);
        return;
    }
    work(context, 0);
    WaitForSingleObject(second, INFINITE);
    CloseHandle(second);
}

}  // namespace pixport::quantize_detail
