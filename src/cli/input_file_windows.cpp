#include "cli/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "core/wide_name_windows.h"

namespace pixport {

std::FILE* open_input(const std::string& name, std::uintmax_t& size) {
    std::wstring wide;
    if (!wide_name(name, wide)) return nullptr;
    // The sharing a C runtime fopen grants: others may go on reading and writing the file.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // What opened decides, not the name: only a file on a disk, not a folder, has a size.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER bytes{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileSizeEx(h, &bytes) == 0 ||
        bytes.QuadPart < 0) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");  // from here on the stream owns the handle
    if (f == nullptr) {
        _close(fd);
        return nullptr;
    }
    size = static_cast<std::uintmax_t>(bytes.QuadPart);
    return f;
}

}  // namespace pixport
