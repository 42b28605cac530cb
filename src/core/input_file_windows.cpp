#include "core/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "core/wide_name.h"

namespace pixport {

std::FILE* open_input(const std::string& name, std::uintmax_t& size, long& error) {
    error = 0;
    std::wstring wide;
    if (!wide_name(name, wide)) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    // The sharing a C runtime fopen grants: others may go on reading and writing the file.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<long>(GetLastError());
        // A folder does not open as a file; say so rather than "access denied".
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = kIsFolder;
        }
        return nullptr;
    }
    // What opened decides, not the name: only a file on a disk, not a folder, has a size.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER bytes{};
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error = kNotRegularFile;
        CloseHandle(h);
        return nullptr;
    }
    if (GetFileInformationByHandle(h, &info) == 0 || GetFileSizeEx(h, &bytes) == 0) {
        error = static_cast<long>(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || bytes.QuadPart < 0) {
        error =
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kIsFolder : kNotRegularFile;
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");  // from here on the stream owns the handle
    if (f == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        _close(fd);
        return nullptr;
    }
    size = static_cast<std::uintmax_t>(bytes.QuadPart);
    return f;
}

std::size_t read_input(std::FILE* f, void* data, std::size_t count, long& error) {
    SetLastError(0);
    const std::size_t got = std::fread(data, 1, count, f);
    // The C runtime's errno is not a system code; the failed ReadFile left its own.
    error = got == count ? 0 : static_cast<long>(GetLastError());
    return got;
}

}  // namespace pixport
