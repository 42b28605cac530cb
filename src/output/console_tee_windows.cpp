#include "output/console_tee.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace pixport {

namespace {

struct Pipe {
    int read_end = -1;
    HANDLE thread = nullptr;
};

}  // namespace

// The C runtime here has no streams of the program's own, so the stream is the write end of a
// pipe, and a thread hands on what arrives at the read end.
struct ConsoleTeeAccess {
    static DWORD WINAPI forward(void* context) {
        auto* tee = static_cast<ConsoleTee*>(context);
        const int fd = static_cast<Pipe*>(tee->platform_)->read_end;
        char chunk[4096];
        for (;;) {
            const int n = _read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            const auto size = static_cast<std::size_t>(n);
            tee->text_.append(chunk, size);
            if (std::fwrite(chunk, 1, size, tee->to_) != size || std::fflush(tee->to_) != 0) {
                tee->failed_ = true;
            }
        }
        return 0;
    }
};

bool console_is_terminal(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool ConsoleTee::open(std::FILE* to) {
    close();
    text_.clear();
    failed_ = false;
    to_ = to;
    int fds[2];
    if (_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return false;
    auto* pipe = new Pipe;
    pipe->read_end = fds[0];
    platform_ = pipe;
    stream_ = _fdopen(fds[1], "wb");
    if (stream_ == nullptr) {
        _close(fds[1]);
    } else {
        std::setvbuf(stream_, nullptr, _IONBF, 0);
        pipe->thread = CreateThread(nullptr, 0, &ConsoleTeeAccess::forward, this, 0, nullptr);
    }
    if (pipe->thread == nullptr) {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = nullptr;
        _close(pipe->read_end);
        delete pipe;
        platform_ = nullptr;
        return false;
    }
    return true;
}

bool ConsoleTee::close() {
    auto* pipe = static_cast<Pipe*>(platform_);
    if (stream_ != nullptr) {
        std::fclose(stream_);  // the thread reads the end of the pipe and stops
        stream_ = nullptr;
    }
    if (pipe != nullptr) {
        WaitForSingleObject(pipe->thread, INFINITE);
        CloseHandle(pipe->thread);
        _close(pipe->read_end);
        delete pipe;
        platform_ = nullptr;
    }
    return !failed_;
}

}  // namespace pixport
