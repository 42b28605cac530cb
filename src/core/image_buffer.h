// The one big buffer the input is loaded into and converted in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixport {

// Bytes of the buffer a run gets: 1 GiB normally, less in the fuzz build.
inline constexpr std::size_t kImageBufferCapacity = PIXPORT_IMAGE_BUFFER_BYTES;

// A view of the image buffer. Every byte from `loaded` up to `capacity` reads as 0 until a
// conversion writes it; nothing is ever read or written at or past `capacity`.
struct ImageBuffer {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t loaded = 0;  // bytes that came from the input file
};

// Reserves `capacity` zero-filled bytes, touched lazily (pages cost nothing until used).
// Returns nullptr when the memory cannot be had. The mapping lives until the process ends.
std::uint8_t* reserve_image_buffer(std::size_t capacity);

// Returns the first `used` bytes to zero, so the same mapping can serve another job (the
// fuzzer runs many jobs in one process).
void reset_image_buffer(std::uint8_t* data, std::size_t used);

}  // namespace pixport
