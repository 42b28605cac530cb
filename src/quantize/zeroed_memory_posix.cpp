#include <sys/mman.h>

#include <cstdint>

#include "quantize/zeroed_memory.h"

namespace pixport::quantize_detail {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Below 256 KiB, the usual pages: clearing a large page costs more than the few faults it
// saves. (Above, on a virtual machine a fault can cost 13 microseconds, 64 of them more than
// clearing 2 MiB.)
bool large(std::size_t bytes) { return bytes >= (std::size_t{256} << 10); }

// The mapping is made of whole pages (large ones starting on one, for a large table), so its
// length follows from `bytes` alone when it is given back.
std::size_t mapped_length(std::size_t bytes) {
    const std::size_t page = large(bytes) ? kLargePage : kPage;
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* zeroed_memory(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    const std::size_t length = mapped_length(bytes);
    if (length < bytes || length > static_cast<std::size_t>(-1) - kLargePage) return nullptr;
    if (!large(bytes)) {
        void* memory =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
    // Mapped one large page longer, then trimmed at both ends to start on a large page.
    void* raw = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
    if (aligned != start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + kLargePage;
    if (end != aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
#ifdef MADV_HUGEPAGE
    // Only a hint: where large pages are off, the pages are the usual ones.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void free_zeroed_memory(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    if (bytes == 0) bytes = 1;
    munmap(memory, mapped_length(bytes));
}

}  // namespace pixport::quantize_detail
