#include <windows.h>

#include <atomic>

#include "core/wide_name.h"
#include "watch/file_watch.h"

namespace pixport {

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_wake = nullptr;  // set by Ctrl-C, so the pause ends at once

BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    g_stop = true;
    if (g_wake != nullptr) SetEvent(g_wake);
    return TRUE;  // handled: the process goes on and ends the watch itself
}

// FILETIME counts 100 ns from 1601.
std::int64_t ns(const FILETIME& t) {
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000) * 100;
}

}  // namespace

FileStamp file_stamp(const std::string& name) {
    FileStamp stamp;
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asked by name, without a handle: an editor's rename over the file is never in the way.
    if (!wide_name(name, wide) ||
        GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    stamp.modified = ns(data.ftLastWriteTime);
    // A file renamed over the old one brings its own creation time (unless tunnelled) and its
    // last write time.
    stamp.identity[0] = static_cast<std::uint64_t>(ns(data.ftCreationTime));
    stamp.changed = stamp.modified;
    return stamp;
}

std::int64_t wall_clock_ns() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ns(now);
}

// The end of a write is not reported here: the stillness decides, and then held_for_writing.
bool WriterEvents::start(const std::vector<std::string>&) { return false; }
bool WriterEvents::take(std::vector<WriterState>&) { return true; }
WriterEvents::~WriterEvents() = default;

bool held_for_writing(const std::string& name) {
    std::wstring wide;
    if (!wide_name(name, wide)) return false;
    // An open that lets others read (and delete, so an editor's rename over the name is never
    // in the way) but not write fails while another process has the file open for writing.
    // The handle is closed at once.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

void pause_ms(int ms) {
    if (g_wake != nullptr)
        WaitForSingleObject(g_wake, static_cast<DWORD>(ms));
    else
        Sleep(static_cast<DWORD>(ms));
}

void begin_stop_on_interrupt() {
    g_stop = false;
    if (g_wake == nullptr) g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() { return g_stop; }

void end_stop_on_interrupt() { SetConsoleCtrlHandler(on_console_event, FALSE); }

}  // namespace pixport
