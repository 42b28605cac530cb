#include "core/input_file.h"

#include <cstdio>
#include <cstring>

namespace pixport {

LoadStatus load_input(const std::string& name, ImageBuffer& buf, long& error) {
    buf.loaded = 0;
    error = 0;
    // Only a regular file has a size to measure: a folder, a device or a pipe is refused.
    std::uintmax_t size = 0;
    std::FILE* f = open_input(name, size, error);
    if (f == nullptr) return LoadStatus::cant_open;
    if (size > buf.capacity) {
        std::fclose(f);
        return LoadStatus::too_large;
    }
    const auto n = static_cast<std::size_t>(size);
    const std::size_t got = n == 0 ? 0 : read_input(f, buf.data, n, error);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (got != n || read_error) {
        // Bytes that did arrive are cleared again, so the buffer past the input reads as 0.
        std::memset(buf.data, 0, got);
        return LoadStatus::cant_open;
    }
    buf.loaded = n;
    return LoadStatus::ok;
}

}  // namespace pixport
