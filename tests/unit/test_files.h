// What the unit tests of file-writing and printing stages share: a captured console stream, a
// temporary folder and a file's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace pixport::test {

// Collects what a stage prints on one stream.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    // Copying is deleted so the stream has one owner and is closed once.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* get() const { return file_; }
    std::string text() const {
        // Flushing makes buffered writes visible to the read, and rewinding starts it at the first
        // byte, so each call returns everything written so far.
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }

private:
    std::FILE* file_;
};

// Reads the file as raw bytes; if it cannot be opened the iterator starts at end of stream and the
// result is empty.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
public:
    TempFolder() {
        // A number from std::random_device varies the folder name between runs; create_directories
        // throws if the folder cannot be made.
        path_ = std::filesystem::temp_directory_path() /
                ("pixport-tiles-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Joins a name onto the folder and returns the full path as a string.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            v.push_back(e.path().filename().string());
        // Only direct entries are listed, sorted so tests can compare against a fixed list
        // whatever order the directory yields.
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    std::filesystem::path path_;
};

}  // namespace pixport::test
