#include "cli/process.h"

#include <cstdio>

#include "core/image_buffer.h"
#include "cli/job.h"

namespace pixport {

int run_process(int argc, const char* const* argv) {
    JobIo io;
    io.buffer.capacity = kImageBufferCapacity;
    io.buffer.data = reserve_image_buffer(io.buffer.capacity);
    if (io.buffer.data == nullptr) {
        std::fputs("pixport: cannot reserve the image buffer\n", stderr);
        return kExitFailed;
    }
    return run_job(argc, argv, io);
}

}  // namespace pixport
