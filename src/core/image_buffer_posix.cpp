#include "core/image_buffer.h"

#include <sys/mman.h>

#include <cstring>

namespace pixport {

std::uint8_t* reserve_image_buffer(std::size_t capacity) {
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE) && PIXPORT_HUGE_PAGES
    // Large inputs fault the buffer in page by page; huge pages cut that cost roughly in half.
    madvise(p, capacity, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(p);
}

void reset_image_buffer(std::uint8_t* data, std::size_t used) {
    if (used != 0) std::memset(data, 0, used);
}

}  // namespace pixport
