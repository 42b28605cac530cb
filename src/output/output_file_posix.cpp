// Output files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/exit_cleanup.h"
#include "output/output_file.h"

namespace pixport {

namespace {

int as_fd(std::intptr_t handle) { return static_cast<int>(handle); }

// How many links a name may pass through before it counts as a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

// The folder part of `path` as written ("." when there is none) and its last part.
bool split_name(const std::string& path, std::string& folder, std::string& leaf) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        leaf = path;
    } else {
        folder.assign(path, 0, slash == 0 ? 1 : slash);
        leaf.assign(path, slash + 1);
    }
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool same_folder(const struct stat& a, const char* other) {
    struct stat b {};
    return ::stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor that `leaf` names when `folder` is this process's descriptor folder
// (/proc/self/fd, which /dev/fd and /dev/stdout lead to); -1 otherwise. The folder is compared
// by identity, so any way of writing its name counts.
int descriptor_in(const struct stat& folder, const std::string& leaf) {
    if (leaf.size() > 9 || leaf.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (!same_folder(folder, "/proc/self/fd") && !same_folder(folder, "/proc/thread-self/fd") &&
        !same_folder(folder, "/dev/fd")) {
        return -1;
    }
    return std::stoi(leaf);
}

enum class Target { file, descriptor, failed };

// Follows the links of `name` to the file that is to be written. `path` gets its name (which
// need not exist yet: a new file, or the target of a dangling link), or `fd` the descriptor it
// reaches. Names stay as relative as they were given.
Target resolve(const std::string& name, std::string& path, int& fd) {
    std::string current = name;
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::string folder;
        std::string leaf;
        if (!split_name(current, folder, leaf)) return Target::failed;
        struct stat folder_st {};
        if (::stat(folder.c_str(), &folder_st) != 0) return Target::failed;
        fd = descriptor_in(folder_st, leaf);
        if (fd >= 0) return Target::descriptor;
        path = current;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return errno == ENOENT ? Target::file : Target::failed;
        }
        if (!S_ISLNK(st.st_mode)) return Target::file;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1,
                         '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return Target::failed;
        if (static_cast<std::size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;  // the link changed while it was read
            return Target::failed;
        }
        link.resize(static_cast<std::size_t>(n));
        // A relative link is read from the link's own folder.
        current = !link.empty() && link[0] == '/' ? link : folder + "/" + link;
    }
    errno = ELOOP;
    return Target::failed;
}

extern "C" void remove_temp_file(void* path) { ::unlink(static_cast<const char*>(path)); }

// Opens a new file beside `target` that no one else has, for writing.
int create_temp_beside(const std::string& target, std::string& temp) {
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name in the same folder: the rename stays within one file system, and a
        // target name near the length limit still has room.
        temp = folder + ".pixport-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
               ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return -1;
}

// Gives the new file the owner, group and mode of the one it replaces. False when the system
// does not allow it (a file of another user's, a group the user is not in).
bool take_over_identity(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// An unnamed file in the temporary folder that holds data on its way to a file written in
// place or to a device: nothing is left behind whatever ends the process.
int open_staging() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        (dir != nullptr && dir[0] == '/' ? std::string(dir) : "/tmp") + "/.pixport-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Writes all `count` bytes to `fd`; false with errno set when the system took them not all.
bool write_all(int fd, const char* p, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;  // a file that takes no byte is full
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string identity_of(const struct stat& st) {
    std::string id = "file ";
    id += std::to_string(st.st_dev);
    id += ':';
    id += std::to_string(st.st_ino);
    return id;
}

}  // namespace

OutputTarget output_target(const std::string& name) {
    OutputTarget t;
    std::string path;
    int fd = -1;
    struct stat st {};
    switch (resolve(name, path, fd)) {
        case Target::descriptor:
            t.device = true;
            t.identity = ::fstat(fd, &st) == 0 ? identity_of(st) : "fd " + std::to_string(fd);
            return t;
        case Target::failed: t.identity = "name " + name; return t;
        case Target::file: break;
    }
    if (::stat(path.c_str(), &st) == 0) {
        t.device = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        t.identity = identity_of(st);
        return t;
    }
    // A file still to be made: its folder and its name there.
    std::string folder;
    std::string leaf;
    if (split_name(path, folder, leaf) && ::stat(folder.c_str(), &st) == 0) {
        t.identity = identity_of(st);
        t.identity += '/';
        t.identity += leaf;
    } else {
        t.identity = "name " + path;
    }
    return t;
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::fail(long code) {
    if (failed_) return;
    failed_ = true;
    error_ = code != 0 ? code : EIO;
}

bool OutputFile::open(const std::string& name) {
    error_ = 0;
    name_ = name;
    if (open_target(name)) return true;
    // Every way open_target fails leaves the failing call's errno.
    error_ = errno != 0 ? errno : EIO;
    abandon();
    return false;
}

bool OutputFile::open_target(const std::string& name) {
    abandon();
    failed_ = false;
    finished_ = false;
    in_place_ = false;
    written_ = 0;
    target_.clear();
    int reached = -1;
    switch (resolve(name, target_, reached)) {
        case Target::failed: return false;
        case Target::descriptor: {
            // Written as it is: no truncation, no rename, at the descriptor's own position.
            const int fd = ::fcntl(reached, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return false;
            direct_ = fd;
            handle_ = open_staging();
            return handle_ != -1;
        }
        case Target::file: break;
    }

    struct stat old {};
    if (::stat(target_.c_str(), &old) != 0) {
        if (errno != ENOENT) return false;
        // A new file: made beside its name and renamed into place.
        const int fd = create_temp_beside(target_, temp_);
        if (fd < 0) return false;
        handle_ = fd;
        cleanup_slot_ = exit_cleanup_register(remove_temp_file, temp_.data());
        return true;
    }
    if (!S_ISREG(old.st_mode)) {
        // A device or a pipe: written directly (a folder fails to open here).
        const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        direct_ = fd;
        handle_ = open_staging();
        return handle_ != -1;
    }
    // An existing file: the user must be allowed to write it, as cp requires. Opening it
    // without truncation changes nothing.
    const int existing = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (existing < 0) return false;
    if (old.st_nlink == 1) {
        const int fd = create_temp_beside(target_, temp_);
        if (fd >= 0 && take_over_identity(fd, old)) {
            ::close(existing);
            handle_ = fd;
            cleanup_slot_ = exit_cleanup_register(remove_temp_file, temp_.data());
            return true;
        }
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp_.c_str());
            temp_.clear();
        }
    }
    // Other hard links, a folder the user may not write, or an owner the new file could not
    // get: the file itself is written, and keeps its identity, once every file is ready.
    direct_ = existing;
    in_place_ = true;
    handle_ = open_staging();
    return handle_ != -1;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (handle_ == -1 || finished_ || failed_) return false;
    if (!write_all(as_fd(handle_), static_cast<const char*>(data), count)) {
        fail(errno);
    } else {
        written_ += count;
    }
    return !failed_;
}

bool OutputFile::finish() {
    if (handle_ == -1) return false;
    if (!finished_ && temp_.empty()) {
        finished_ = true;  // staged: the staging file stays open for place()
        return !failed_;
    }
    if (!finished_) {
        finished_ = true;
        // A file system that writes late (NFS, a full disk with delayed allocation) reports
        // at the close.
        if (::close(as_fd(handle_)) != 0) fail(errno);
        handle_ = -2;  // closed; the temporary file waits for place()
    }
    return !failed_;
}

bool OutputFile::move_into_place() {
    if (!finished_ || failed_) return false;
    if (!temp_.empty()) {
        if (::rename(temp_.c_str(), target_.c_str()) == 0) {
            exit_cleanup_cancel(cleanup_slot_);
            cleanup_slot_ = -1;
            temp_.clear();
        } else {
            fail(errno);
        }
        abandon();  // removes the temporary file when the rename failed
        return !failed_;
    }
    // Staged data: copied to the device, or over the file in place, from the start.
    const int staging = as_fd(handle_);
    const int fd = as_fd(direct_);
    std::fflush(nullptr);  // a descriptor's console lines go first
    {
        // A file rewritten in place is half old, half new until the copy ends: no signal may
        // end the process on the way.
        std::optional<EndingSignalsHeld> held;
        if (in_place_) held.emplace();
        char chunk[65536];
        if (::lseek(staging, 0, SEEK_SET) != 0) fail(errno);
        for (std::uint64_t left = written_; !failed_ && left > 0;) {
            const ssize_t n = ::read(staging, chunk, left < sizeof chunk ? left : sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(n < 0 ? errno : EIO);
                break;
            }
            if (!write_all(fd, chunk, static_cast<std::size_t>(n))) fail(errno);
            left -= static_cast<std::uint64_t>(n);
        }
        // An in-place file was not truncated when it was opened: cut off what the old file
        // had beyond the new one.
        if (!failed_ && in_place_ && ::ftruncate(fd, static_cast<off_t>(written_)) != 0) {
            fail(errno);
        }
        if (::close(fd) != 0) fail(errno);
        direct_ = -1;
    }
    abandon();
    return !failed_;
}

void OutputFile::abandon() {
    if (handle_ >= 0) ::close(as_fd(handle_));
    handle_ = -1;
    if (direct_ != -1) {
        ::close(as_fd(direct_));
        direct_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        exit_cleanup_cancel(cleanup_slot_);
        cleanup_slot_ = -1;
        temp_.clear();
    }
}

}  // namespace pixport
