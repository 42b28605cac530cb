#include "output/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pixport {

namespace fs = std::filesystem;

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
int process_id() { return _getpid(); }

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

// Opens a new file beside `target` that no one else has, for writing in binary.
std::FILE* create_temp_beside(const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name in the same folder: the rename stays within one file system, and a
        // target name near the length limit still has room.
        const fs::path folder = fs::path(target).parent_path();
        const std::string leaf =
            ".pixport-" + std::to_string(process_id()) + "-" + std::to_string(attempt) + ".tmp";
        temp = (folder.empty() ? fs::path(leaf) : folder / leaf).string();
        const int fd = ::open(temp.c_str(), kCreateFlags, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "wb");
        if (f == nullptr) {
            ::close(fd);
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
        file_ = std::fopen(target_.c_str(), "wb");
        return file_ != nullptr;
    }
    file_ = create_temp_beside(target_, temp_);
    if (file_ == nullptr) {
        temp_.clear();
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (file_ == nullptr) return false;
    if (count != 0 && std::fwrite(data, 1, count, file_) != count) failed_ = true;
    return !failed_;
}

bool OutputFile::commit() {
    if (file_ == nullptr) return false;
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (temp_.empty()) return !failed_;
    if (!failed_) {
        std::error_code ec;
        fs::rename(temp_, target_, ec);
        if (ec) failed_ = true;
    }
    if (failed_) std::remove(temp_.c_str());
    temp_.clear();
    return !failed_;
}

void OutputFile::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
}

void print_cant_save(std::FILE* console, const std::string& name) {
    std::fprintf(console, "Can't Save '%s'\n", name.c_str());
}

}  // namespace pixport
