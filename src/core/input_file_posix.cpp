#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pixport {

std::FILE* open_input(const std::string& name, std::uintmax_t& size, long& error) {
    error = 0;
    // What the name is, before it is opened: opening a pipe would wait for a writer, and
    // opening a serial device would raise its modem lines.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        error = errno;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = kIsFolder;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = kNotRegularFile;
        return nullptr;
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        error = errno;
        return nullptr;
    }
    // The size of what opened: the name may lead elsewhere by now.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? errno : kNotRegularFile;
        std::fclose(f);
        return nullptr;
    }
    size = static_cast<std::uintmax_t>(st.st_size);
    return f;
}

std::size_t read_input(std::FILE* f, void* data, std::size_t count, long& error) {
    errno = 0;
    const std::size_t got = std::fread(data, 1, count, f);
    error = got == count ? 0 : errno;
    return got;
}

}  // namespace pixport
