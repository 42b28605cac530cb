// A console stream that also keeps what is written to it: the run's summary lists the job's
// console lines and warnings as they were printed. console_tee_posix.cpp (a stream of the C
// library's own) and console_tee_windows.cpp (a pipe read by a thread) implement it.
#pragma once

#include <cstdio>
#include <string>

namespace pixport {

// Whether `stream` is a terminal (a console window on Windows), so the upload may draw its bar
// in place.
bool console_is_terminal(std::FILE* stream);

class ConsoleTee {
public:
    ConsoleTee() = default;
    ConsoleTee(const ConsoleTee&) = delete;
    ConsoleTee& operator=(const ConsoleTee&) = delete;
    ~ConsoleTee() { close(); }

    // Makes a stream whose bytes go on to `to` at once (flushed after each write, so a line of
    // dots shows as it grows) and are kept. False when the platform could not make one.
    bool open(std::FILE* to);
    std::FILE* stream() const { return stream_; }
    // Ends the stream and waits until every byte has gone on. False when writing them to `to`
    // failed.
    bool close();
    // Everything written, once closed.
    const std::string& text() const { return text_; }

private:
    std::FILE* stream_ = nullptr;
    std::FILE* to_ = nullptr;
    [[maybe_unused]] void* platform_ = nullptr;  // the Windows tee's pipe and thread
    std::string text_;
    bool failed_ = false;

    friend struct ConsoleTeeAccess;
};

}  // namespace pixport
