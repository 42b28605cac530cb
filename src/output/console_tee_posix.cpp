/*
 * Implements the tee with fopencookie: every write to the stream lands in ConsoleTeeAccess::write
 * on this object, which keeps the bytes in text_ and passes them on to to_. text() is whole once
 * close() has ended the stream.
 */
#include "output/console_tee.h"

#include <sys/types.h>
#include <unistd.h>

namespace pixport {

struct ConsoleTeeAccess {
    // The bytes are kept before the pass-on, so text_ holds them even when to_ fails; -1 tells the
    // stream the write failed, and failed_ makes close() return false.
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* tee = static_cast<ConsoleTee*>(cookie);
        tee->text_.append(data, size);
        if (std::fwrite(data, 1, size, tee->to_) != size || std::fflush(tee->to_) != 0) {
            tee->failed_ = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
};

bool console_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool ConsoleTee::open(std::FILE* to) {
    close();
    text_.clear();
    failed_ = false;
    to_ = to;
    cookie_io_functions_t io{};
    io.write = &ConsoleTeeAccess::write;
    stream_ = fopencookie(this, "w", io);
    if (stream_ == nullptr) return false;
    // Each print goes on at once, in order with what the process writes elsewhere.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    return true;
}

bool ConsoleTee::close() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    return !failed_;
}

}  // namespace pixport
