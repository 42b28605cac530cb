#include "core/image_buffer.h"

#include <windows.h>

#include <cstring>

namespace pixport {

std::uint8_t* reserve_image_buffer(std::size_t capacity) {
    // Committed pages are zero-filled and only backed by memory once touched.
    void* p = VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return static_cast<std::uint8_t*>(p);
}

void reset_image_buffer(std::uint8_t* data, std::size_t used) {
    if (used != 0) std::memset(data, 0, used);
}

}  // namespace pixport
