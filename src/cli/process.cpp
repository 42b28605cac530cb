#include "cli/process.h"

#include <cstdio>

#include "cli/job.h"
#include "core/console_lines.h"
#include "core/image_buffer.h"

namespace pixport {

int run_process(int argc, const char* const* argv) {
    JobIo io;
    io.buffer.capacity = kImageBufferCapacity;
    io.buffer.data = reserve_image_buffer(io.buffer.capacity);
    if (io.buffer.data == nullptr) {
        std::fputs(kLineNoImageBuffer, stderr);
        return kExitFailed;
    }
    return run_job(argc, argv, io);
}

}  // namespace pixport
