/*
 * Opens a regular file for binary reading through std::filesystem, refusing other kinds and
 * closing the stream again when its size cannot be read.
 */
#include "cli/input_file.h"

#include <filesystem>
#include <system_error>

namespace pixport {

std::FILE* open_input(const std::string& name, std::uintmax_t& size) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(name, ec))) return nullptr;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return nullptr;
    size = fs::file_size(name, ec);
    if (ec) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace pixport
