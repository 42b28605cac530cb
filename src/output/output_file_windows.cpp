// OutputFile on Windows. Names are UTF-8 inside the tool; every call here takes their UTF-16
// form, so a name outside the ANSI code page reaches the file it names.
#include "output/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/exit_cleanup.h"
#include "core/wide_name.h"

namespace pixport {

namespace {

// A C stream over a handle open for writing; the stream owns the handle from then on. On
// failure the handle is closed and nullptr returned.
std::FILE* stream_over(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

// The path of the file that `h` has open, with links and junctions followed; empty when the
// system cannot give one.
std::wstring final_path(HANDLE h) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, kFlags);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), size, kFlags);
    if (n == 0 || n >= size) return {};
    path.resize(n);
    return path;
}

// The folder part of a path, ready to take a file name: "dir\", "C:" or nothing.
std::wstring folder_of(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return {};
}

// Creates a new file beside `target` that no one else has. INVALID_HANDLE_VALUE when none can
// be made there.
HANDLE create_temp_beside(const std::wstring& target, std::wstring& temp) {
    // A short name in the same folder: the rename stays within one volume, and a target name
    // near the length limit still has room.
    const std::wstring folder = folder_of(target);
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + L".pixport-" + pid + L"-" + std::to_wstring(attempt) + L".tmp";
        const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    temp.clear();
    return INVALID_HANDLE_VALUE;
}

void delete_file(const std::string& name) {
    std::wstring wide;
    if (wide_name(name, wide)) DeleteFileW(wide.c_str());
}

std::FILE* as_file(std::intptr_t handle) { return reinterpret_cast<std::FILE*>(handle); }
std::intptr_t as_handle(std::FILE* f) {
    return f == nullptr ? -1 : reinterpret_cast<std::intptr_t>(f);
}

// Ctrl-C, Ctrl-Break or a closed console window during the write: the temporary file, open
// with FILE_SHARE_DELETE, is marked for deletion and goes when the process ends.
extern "C" void remove_temp_file(void* temp) {
    delete_file(*static_cast<const std::string*>(temp));
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

void OutputFile::fail(long code) {
    if (failed_) return;
    failed_ = true;
    error_ = code != 0 ? code : static_cast<long>(ERROR_WRITE_FAULT);
}

bool OutputFile::open(const std::string& name) {
    error_ = 0;
    name_ = name;
    SetLastError(0);
    if (open_target(name)) return true;
    // Every way open_target fails leaves the failing call's code.
    const DWORD code = GetLastError();
    error_ = code != 0 ? static_cast<long>(code) : static_cast<long>(ERROR_OPEN_FAILED);
    return false;
}

bool OutputFile::open_target(const std::string& name) {
    abandon();
    failed_ = false;
    finished_ = false;
    written_ = 0;
    target_ = name;
    temp_.clear();
    std::wstring target;
    if (!wide_name(name, target)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // What the name denotes is told by what opens under it, not by how it is spelt: \\.\C:\x.bin
    // is a file, NUL and \\.\pipe\x are not. The probe opens an existing file without touching
    // its contents.
    const HANDLE existing =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            // A device, a pipe or the console: written directly, through the handle that
            // opened (a pipe's instance or a port is not opened twice).
            handle_ = as_handle(stream_over(existing));
            return handle_ != -1;
        }
        // A read-only file is refused and left as it is, as Windows refuses to open it for
        // writing (Wine, run by root, would open it all the same).
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(existing, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            CloseHandle(existing);
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // A file: the one a link leads to is replaced, not the link.
        const std::wstring resolved = final_path(existing);
        CloseHandle(existing);
        if (!resolved.empty()) target = resolved;
    } else {
        const DWORD code = GetLastError();
        // Only a name that leads to no file yet is made; a read-only file, a folder or a file
        // another program holds is refused and left as it is, as on POSIX.
        if (code != ERROR_FILE_NOT_FOUND) {
            SetLastError(code);
            return false;
        }
    }
    std::wstring temp;
    const HANDLE h = create_temp_beside(target, temp);
    if (h == INVALID_HANDLE_VALUE) return false;
    target_ = utf8_name(target);
    temp_ = utf8_name(temp);
    handle_ = as_handle(stream_over(h));
    if (handle_ == -1) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        temp_.clear();
        SetLastError(code);
        return false;
    }
    cleanup_slot_ = exit_cleanup_register(remove_temp_file, &temp_);
    return true;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (handle_ == -1 || finished_ || failed_) return false;
    // The C runtime's errno is not a system code; the failed WriteFile left its own.
    if (count != 0 && std::fwrite(data, 1, count, as_file(handle_)) != count) {
        fail(static_cast<long>(GetLastError()));
    } else {
        written_ += count;
    }
    return !failed_;
}

bool OutputFile::finish() {
    if (handle_ == -1) return false;
    if (!finished_) {
        finished_ = true;
        std::FILE* f = as_file(handle_);
        if (std::fflush(f) != 0 || std::ferror(f) != 0) fail(static_cast<long>(GetLastError()));
        if (std::fclose(f) != 0) fail(static_cast<long>(GetLastError()));
        handle_ = -2;  // closed; a temporary file waits for place()
    }
    return !failed_;
}

bool OutputFile::move_into_place() {
    if (!finished_ || failed_) return false;
    if (!temp_.empty()) {
        std::wstring temp, target;
        if (!wide_name(temp_, temp) || !wide_name(target_, target)) {
            fail(ERROR_INVALID_NAME);
        } else if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
            fail(static_cast<long>(GetLastError()));
        } else {
            exit_cleanup_cancel(cleanup_slot_);
            cleanup_slot_ = -1;
            temp_.clear();
        }
    }
    abandon();
    return !failed_;
}

void OutputFile::abandon() {
    if (handle_ != -1 && handle_ != -2) std::fclose(as_file(handle_));
    handle_ = -1;
    if (!temp_.empty()) {
        delete_file(temp_);
        exit_cleanup_cancel(cleanup_slot_);
        cleanup_slot_ = -1;
        temp_.clear();
    }
}

namespace {

// The full path of a name, folded to one case as the file system compares names.
std::wstring folded_full_path(const std::wstring& name) {
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size == 0 ? 0 : size, L'\0');
    const DWORD n = size == 0 ? 0 : GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size)
        full = name;
    else
        full.resize(n);
    // Upper case, as NTFS compares names; LCMapStringEx is kernel32's, like every call here.
    std::wstring folded(full.size(), L'\0');
    const int n2 = full.empty()
                       ? 0
                       : LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(),
                                       static_cast<int>(full.size()), folded.data(),
                                       static_cast<int>(folded.size()), nullptr, nullptr, 0);
    return n2 == static_cast<int>(full.size()) ? folded : full;
}

}  // namespace

OutputTarget output_target(const std::string& name) {
    OutputTarget t;
    std::wstring wide;
    if (!wide_name(name, wide)) {
        t.identity = "name " + name;
        return t;
    }
    // No access asked: the probe reads the file's identity and touches nothing.
    const HANDLE h =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(h) != FILE_TYPE_DISK) {
            t.device = true;
        } else if (GetFileInformationByHandle(h, &info) != 0) {
            t.identity = "file " + std::to_string(info.dwVolumeSerialNumber) + ":" +
                         std::to_string(info.nFileIndexHigh) + ":" +
                         std::to_string(info.nFileIndexLow);
        }
        CloseHandle(h);
    }
    if (t.identity.empty()) t.identity = "path " + utf8_name(folded_full_path(wide));
    return t;
}

}  // namespace pixport
