// The serial port and the console key on Windows.
#include <windows.h>
#include <conio.h>

#include <cstdint>

#include "core/wide_name_windows.h"
#include "serial/port_io.h"
#include "serial/serial_port.h"

namespace pixport {

// Ports are kernel handles, never C runtime descriptors: nothing to guard here.
void ensure_standard_descriptors() {}

namespace port_io {

namespace {

HANDLE as_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// A plain name opens COM1 to COM9 as ports but COM10 and up as files in the current folder;
// a name COM<n> (any n, "com" in any case as Windows reads it) is always meant as the port, and
// the device namespace (\\.\COM<n>) opens every one of them.
std::string device_path(const std::string& name) {
    const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                     name.find_first_not_of("0123456789", 3) == std::string::npos;
    return com ? "\\\\.\\" + name : name;
}

}  // namespace

std::string device_for_port_number(std::int32_t port_number) {
    // The \\.\ prefix lets ports from COM10 on open too.
    return "\\\\.\\COM" + std::to_string(port_number);
}

OpenResult open_port(const std::string& device, std::uint32_t baud_rate) {
    OpenResult r;
    std::wstring name;
    if (!wide_name(device_path(device), name)) {
        r.failed = OpenStep::open;
        r.error = ERROR_INVALID_NAME;
        return r;
    }
    // Share mode 0: the port is ours alone while it is open.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        r.failed = OpenStep::open;
        r.error = static_cast<long>(GetLastError());
        return r;
    }
    r.handle = reinterpret_cast<Handle>(h);

    // A write that makes no progress must come back: bound each WriteFile in time. The read
    // time-outs stay as the driver reported them (nothing is read).
    COMMTIMEOUTS timeouts{};
    if (GetCommTimeouts(h, &timeouts) != 0) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kStallLimitMs);
        SetCommTimeouts(h, &timeouts);
    }

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (GetCommState(h, &dcb) == 0) {
        r.failed = OpenStep::get_state;
        r.error = static_cast<long>(GetLastError());
        return r;
    }
    if (baud_rate == 0) {
        // The serial driver refuses a speed of 0; apply nothing and say so the same way.
        r.failed = OpenStep::set_state;
        r.error = ERROR_INVALID_PARAMETER;
        return r;
    }
    // Five settings change; flow control, the special characters and the other flags stay.
    dcb.BaudRate = baud_rate;
    dcb.ByteSize = 8;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (SetCommState(h, &dcb) == 0) {
        r.failed = OpenStep::set_state;
        r.error = static_cast<long>(GetLastError());
        return r;
    }
    return r;
}

bool write_all(Handle handle, const std::uint8_t* data, std::size_t size, int stall_limit_ms) {
    const HANDLE h = as_native(handle);
    ULONGLONG last_progress = GetTickCount64();
    while (size > 0) {
        const DWORD want = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (WriteFile(h, data, want, &written, nullptr) == 0) {
            PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
        if (written > 0) {
            data += written;
            size -= written;
            last_progress = GetTickCount64();
            continue;
        }
        // The write timed out without moving a byte.
        if (GetTickCount64() - last_progress >= static_cast<ULONGLONG>(stall_limit_ms)) {
            PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
        Sleep(1);
    }
    return true;
}

bool drain(Handle handle, int stall_limit_ms) {
    (void)stall_limit_ms;  // the writes' time-outs bound the flush as well
    return FlushFileBuffers(as_native(handle)) != 0;
}

void close_port(Handle handle) { CloseHandle(as_native(handle)); }

KeyRead read_one_key(std::FILE* console, const char* prompt) {
    // _getch reads the console, not standard input: make sure there is one.
    const HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    if (in == INVALID_HANDLE_VALUE) return KeyRead::no_terminal;
    DWORD mode = 0;
    const bool is_console = GetConsoleMode(in, &mode) != 0;
    CloseHandle(in);
    if (!is_console) return KeyRead::no_terminal;

    std::fputs(prompt, console);
    std::fflush(console);
    const int key = _getch();  // no echo; Ctrl-C comes back as 3
    if (key == 0 || key == 0xE0) {
        _getch();  // the second half of a function or arrow key
        return KeyRead::pressed;
    }
    return key == 0x03 ? KeyRead::cancelled : KeyRead::pressed;
}

}  // namespace port_io

}  // namespace pixport
