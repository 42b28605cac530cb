// An output file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pixport {

// How an output file is written, chosen when it is opened:
// - a new file, or a regular file that can be replaced as it is (same mode, owner and group),
//   is written to a temporary file beside it and renamed into place by commit(), so a failed
//   job never leaves a truncated file under the name and never destroys the file that was
//   there; a signal that ends the process removes the temporary file;
// - an existing file that the replacement could not keep as it is (another owner, other hard
//   links, a folder the user may not write) is written in place, like cp does; the payload is
//   complete in memory before the first byte is written;
// - a device, a pipe, or a name of a descriptor the process already holds (/dev/stdout) is
//   written directly, never truncated or renamed over.
// A symbolic link is followed: the file it names is written, and the link stays. An existing
// file the user may not write is refused and left as it is.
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
    // Completes the file (renames it into place, or cuts an in-place file to what was
    // written). False when anything failed on the way.
    bool commit();
    // Closes and removes the temporary file; the name keeps what it had.
    void abandon();

    bool is_open() const { return handle_ != -1; }
    // The system's error code of the first call that failed (errno, or GetLastError on
    // Windows); 0 while nothing failed.
    long error() const { return error_; }

private:
    bool open_target(const std::string& name);
    void fail(long code);  // records the first failure and its code

    std::intptr_t handle_ = -1;  // the platform's handle of the open file
    std::string target_;         // the file that gets the data
    std::string temp_;           // empty unless writing to a temporary file
    bool in_place_ = false;      // an existing regular file written where it is
    bool failed_ = false;
    long error_ = 0;
    std::uint64_t written_ = 0;
    int cleanup_slot_ = -1;  // removes the temporary file if a signal ends the process
};

}  // namespace pixport
