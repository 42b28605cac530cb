#include <windows.h>

#include "quantize/zeroed_memory.h"

namespace pixport::quantize_detail {

// Large pages need a privilege that an ordinary user lacks: the usual pages, zeroed by the
// system.
void* zeroed_memory(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_zeroed_memory(void* memory, std::size_t) {
    if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace pixport::quantize_detail
