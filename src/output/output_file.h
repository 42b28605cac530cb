// An output file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pixport {

// How an output file is written, chosen when it is opened. Nothing reaches the name before
// place(), so the files of one job can all be written first and put in place together:
// - a new file, or a regular file that can be replaced as it is (same mode, owner and group),
//   is written to a temporary file beside it and renamed into place, so a failed job never
//   leaves a truncated file under the name and never destroys the file that was there; a
//   signal that ends the process removes the temporary file;
// - an existing file that the replacement could not keep as it is (another owner, other hard
//   links, a folder the user may not write) is written in place, like cp does: the data goes
//   to a staging file first and is copied over the file by place(), with the signals that end
//   the process held until the copy is complete (POSIX);
// - a device, a pipe, or a name of a descriptor the process already holds (/dev/stdout) is
//   written directly, never truncated or renamed over (on POSIX from a staging file too, by
//   place()).
// A symbolic link is followed: the file it names is written, and the link stays. An existing
// file the user may not write (read-only) is refused and left as it is.
// Every write and the close are checked; the first failure sticks, and error() keeps the
// system's error code of the call that failed.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted file is abandoned

    bool open(const std::string& name);
    bool write(const void* data, std::size_t count);
    // Completes the written data (flushed and closed where it is a temporary file) without
    // touching the name. False when anything failed on the way.
    bool finish();
    // Puts the finished file under its name: the rename, or the copy of a staged file over an
    // in-place file or to a device. False when that failed.
    bool place();
    // finish() and place(): one file on its own.
    bool commit() { return finish() && place(); }
    // Closes and removes the temporary file; the name keeps what it had.
    void abandon();

    bool is_open() const { return handle_ != -1; }
    // The system's error code of the first call that failed (errno, or GetLastError on
    // Windows); 0 while nothing failed.
    long error() const { return error_; }

private:
    bool open_target(const std::string& name);
    bool move_into_place();  // the platform's part of place()
    void fail(long code);    // records the first failure and its code

    std::intptr_t handle_ = -1;  // the platform's handle of the open file
    std::string name_;           // the name as the job gave it
    std::string target_;         // the file that gets the data
    std::string temp_;           // empty unless writing to a temporary file
    bool in_place_ = false;      // an existing regular file written where it is
    std::intptr_t direct_ = -1;  // the target's own handle while the data is staged
    bool finished_ = false;
    bool failed_ = false;
    long error_ = 0;
    std::uint64_t written_ = 0;
    int cleanup_slot_ = -1;  // removes the temporary file if a signal ends the process
};

// A file the process completed: its name as the job gave it, and the bytes written to it.
struct WrittenFile {
    std::string name;
    std::uint64_t size = 0;
    bool whole = true;  // the file holds these bytes and nothing else (not a device, a pipe or
                        // a descriptor, where they went among others)
};

// Every file placed since the last forget_written_files(), in the order they were placed.
// The run's summary lists them.
const std::vector<WrittenFile>& written_files();
void forget_written_files();
// Called by a place() that succeeded.
void note_written_file(const WrittenFile& file);

// What a name leads to, told before anything is written or made.
struct OutputTarget {
    // A device, a pipe or a descriptor the process holds: no other file's name may be made
    // from it.
    bool device = false;
    // Equal for two names of one file: the file's identity where it exists (device and inode
    // on POSIX, volume and file ID on Windows), else its folder's identity and its own name.
    std::string identity;
};
OutputTarget output_target(const std::string& name);

}  // namespace pixport
