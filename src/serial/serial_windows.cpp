// The serial port and the console key on Windows.
#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/wide_name.h"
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

// The number of a name COM<n> in any case, or 0 when it is not one.
unsigned long com_number(const wchar_t* name) {
    if ((name[0] != L'C' && name[0] != L'c') || (name[1] != L'O' && name[1] != L'o') ||
        (name[2] != L'M' && name[2] != L'm') || name[3] == L'\0') {
        return 0;
    }
    unsigned long n = 0;
    for (const wchar_t* p = name + 3; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9' || n > 100000) return 0;
        n = 10 * n + static_cast<unsigned long>(*p - L'0');
    }
    return n;
}

}  // namespace

std::string open_failure_remedy(const std::string& device, OpenStep failed, long error) {
    (void)device;
    if (failed != OpenStep::open) return {};
    // A port that another program has open is refused as "access denied": ports are never
    // shared.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        return "another program may have the port open";
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return "pixport --list-ports lists the serial ports";
    }
    return {};
}

bool list_ports(std::vector<std::string>& lines, std::string& where, long& error) {
    lines.clear();
    // Every name of the DOS device namespace, as a list of strings that ends in an empty one.
    std::vector<wchar_t> names(1 << 16);
    for (;;) {
        const DWORD n = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (n != 0) {
            names.resize(n);
            break;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 24)) {
            where = "the DOS device names";
            error = static_cast<long>(e);
            return false;
        }
        names.resize(names.size() * 2);
    }
    std::vector<unsigned long> numbers;
    for (std::size_t i = 0; i < names.size() && names[i] != L'\0';) {
        const wchar_t* name = names.data() + i;
        if (const unsigned long n = com_number(name); n != 0) numbers.push_back(n);
        while (i < names.size() && names[i] != L'\0') ++i;
        ++i;
    }
    // A port the namespace does not list may still open (Wine knows the ports of its
    // dosdevices folder only when asked for them by name). The names not listed are asked for
    // without any access, which on Windows only ever meets names that do not exist: a port
    // that opens, or is held by another program, is there.
    std::vector<bool> listed(257, false);
    for (const unsigned long n : numbers) {
        if (n < listed.size()) listed[n] = true;
    }
    for (unsigned long n = 1; n < listed.size(); ++n) {
        if (listed[n]) continue;
        const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
        const HANDLE h = CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            numbers.push_back(n);
        } else if (const DWORD e = GetLastError();
                   e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY) {
            numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const unsigned long n : numbers) lines.push_back("COM" + std::to_string(n));
    return true;
}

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

bool write_all(Handle handle, const std::uint8_t* data, std::size_t size, long& error,
               int stall_limit_ms) {
    const HANDLE h = as_native(handle);
    error = 0;
    ULONGLONG last_progress = GetTickCount64();
    while (size > 0) {
        const DWORD want = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (WriteFile(h, data, want, &written, nullptr) == 0) {
            error = static_cast<long>(GetLastError());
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
            error = kStalled;
            PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
        Sleep(1);
    }
    return true;
}

bool drain(Handle handle, long& error, int stall_limit_ms) {
    (void)stall_limit_ms;  // the writes' time-outs bound the flush as well
    if (FlushFileBuffers(as_native(handle)) != 0) {
        error = 0;
        return true;
    }
    error = static_cast<long>(GetLastError());
    return false;
}

void close_port(Handle handle) { CloseHandle(as_native(handle)); }

KeyRead read_one_key(std::FILE* console, const char* prompt) {
    // _getch reads the console, not standard input: make sure there is one.
    const HANDLE in =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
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
