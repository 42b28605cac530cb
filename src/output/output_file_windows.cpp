// Output files on Windows.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/exit_cleanup.h"
#include "output/output_file.h"

namespace pixport {

namespace fs = std::filesystem;

namespace {

std::FILE* as_file(std::intptr_t handle) { return reinterpret_cast<std::FILE*>(handle); }
std::intptr_t as_handle(std::FILE* f) { return reinterpret_cast<std::intptr_t>(f); }

// NUL, CON, COM1 and the other device names, and names of the form \\.\name, denote devices:
// Windows gives their full path as \\.\name. There is no file to replace there.
bool names_device(const std::string& name) {
    const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::string full(size, '\0');
    const DWORD n = GetFullPathNameA(name.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return false;
    full.resize(n);
    return full.rfind("\\\\.\\", 0) == 0;
}

extern "C" void remove_temp_file(void* path) { DeleteFileA(static_cast<const char*>(path)); }

// Opens a new file beside `target` that no one else has, for writing in binary.
std::FILE* create_temp_beside(const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name in the same folder: the rename stays within one file system, and a
        // target name near the length limit still has room.
        const fs::path folder = fs::path(target).parent_path();
        const std::string leaf =
            ".pixport-" + std::to_string(_getpid()) + "-" + std::to_string(attempt) + ".tmp";
        temp = (folder.empty() ? fs::path(leaf) : folder / leaf).string();
        const int fd = ::_open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = ::_fdopen(fd, "wb");
        if (f == nullptr) {
            ::_close(fd);
            std::remove(temp.c_str());
        }
        return f;
    }
    return nullptr;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& name) {
    abandon();
    failed_ = false;
    target_ = name;
    temp_.clear();
    std::error_code ec;
    // A link is followed so the file it names is replaced, not the link.
    if (fs::is_symlink(fs::symlink_status(name, ec))) {
        const fs::path resolved = fs::weakly_canonical(name, ec);
        if (!ec) target_ = resolved.string();
    }
    const fs::file_status st = fs::status(target_, ec);
    if ((fs::exists(st) && !fs::is_regular_file(st)) || names_device(target_)) {
        // A device, a pipe or a folder: written directly (a folder fails to open here).
        std::FILE* f = std::fopen(target_.c_str(), "wb");
        if (f == nullptr) return false;
        handle_ = as_handle(f);
        return true;
    }
    std::FILE* f = create_temp_beside(target_, temp_);
    if (f == nullptr) {
        temp_.clear();
        return false;
    }
    handle_ = as_handle(f);
    cleanup_slot_ = exit_cleanup_register(remove_temp_file, temp_.data());
    return true;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (handle_ == -1) return false;
    if (count != 0 && std::fwrite(data, 1, count, as_file(handle_)) != count) failed_ = true;
    return !failed_;
}

bool OutputFile::commit() {
    if (handle_ == -1) return false;
    std::FILE* f = as_file(handle_);
    if (std::fflush(f) != 0 || std::ferror(f) != 0) failed_ = true;
    if (std::fclose(f) != 0) failed_ = true;
    handle_ = -1;
    if (temp_.empty()) return !failed_;
    if (!failed_) {
        std::error_code ec;
        fs::rename(temp_, target_, ec);
        if (ec) failed_ = true;
    }
    if (failed_) std::remove(temp_.c_str());
    exit_cleanup_cancel(cleanup_slot_);
    cleanup_slot_ = -1;
    temp_.clear();
    return !failed_;
}

void OutputFile::abandon() {
    if (handle_ != -1) {
        std::fclose(as_file(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        exit_cleanup_cancel(cleanup_slot_);
        cleanup_slot_ = -1;
        temp_.clear();
    }
}

}  // namespace pixport
