#include "core/image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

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
    // Whole pages go back to the system, which gives zero pages when they are touched again:
    // the 1 GiB a watch resets between runs costs only what the last job touched.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t whole = used >= (std::size_t{1} << 20) ? used / page * page : 0;
    if (whole != 0 && madvise(data, whole, MADV_DONTNEED) != 0) {
        std::memset(data, 0, used);
        return;
    }
    if (used > whole) std::memset(data + whole, 0, used - whole);
}

}  // namespace pixport
