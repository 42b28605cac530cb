// An output file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pixport {

// A regular file (or a new one) is written to a temporary file beside it and renamed into
// place by commit(), so a failed job never leaves a truncated file under the name and never
// destroys the file that was there. A device or a pipe is written directly.
// Every write and the close are checked; the first failure sticks.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted file is abandoned

    bool open(const std::string& name);
    bool write(const void* data, std::size_t count);
    // Flushes, closes and renames into place. False when anything failed on the way.
    bool commit();
    // Closes and removes the temporary file; the name keeps what it had.
    void abandon();

    bool is_open() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;  // empty when writing directly
    bool failed_ = false;
};

// The failure line for a file that could not be written: "Can't Save '<name>'".
void print_cant_save(std::FILE* console, const std::string& name);

}  // namespace pixport
