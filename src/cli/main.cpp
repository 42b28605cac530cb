/*
 * Reserves the image buffer once, at its fixed capacity, then runs the job on it; the job's status
 * becomes the exit status.
 */
#include <cstdio>

#include "core/image_buffer.h"
#include "cli/job.h"

int main(int argc, char** argv) {
    pixport::JobIo io;
    io.buffer.capacity = pixport::kImageBufferCapacity;
    io.buffer.data = pixport::reserve_image_buffer(io.buffer.capacity);
    // With no buffer, no input can be loaded, so the tool stops before it reads the command line.
    if (io.buffer.data == nullptr) {
        std::fputs("pixport: cannot reserve the image buffer\n", stderr);
        return pixport::kExitFailed;
    }
    return pixport::run_job(argc, argv, io);
}
