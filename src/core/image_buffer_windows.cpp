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
    // Whole pages are decommitted and committed again, which gives zero pages: the 1 GiB a
    // watch resets between runs costs only what the last job touched.
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t whole = used >= (std::size_t{1} << 20) ? used / page * page : 0;
    if (whole != 0 && (VirtualFree(data, whole, MEM_DECOMMIT) == 0 ||
                       VirtualAlloc(data, whole, MEM_COMMIT, PAGE_READWRITE) == nullptr)) {
        std::memset(data, 0, used);
        return;
    }
    if (used > whole) std::memset(data + whole, 0, used - whole);
}

}  // namespace pixport
