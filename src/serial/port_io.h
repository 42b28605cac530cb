// What the upload needs from the system: open a serial device by name and set its line, write
// all bytes, drain, close, and read one key from the console. serial_posix.cpp and
// serial_windows.cpp implement it; nothing else in the tool talks to the platform about ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/failure.h"

namespace pixport::port_io {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// A write (or drain) that makes no progress for this long has failed: only a stuck device or a
// flow-control deadlock stalls a line that long.
inline constexpr int kStallLimitMs = 10000;

// The step of the open that failed. After `get_state` or `set_state` the port is still open;
// `lock`: the device opened, but another program holds it.
enum class OpenStep { done, open, lock, get_state, set_state };

struct OpenResult {
    Handle handle = kNoHandle;
    OpenStep failed = OpenStep::done;
    long error = 0;  // the system's error code of the failed step
};

// The usual remedy for a port that did not open at `failed` with the system's `error` (a group
// to join, another program that holds the port, the list of ports); empty when there is none.
std::string open_failure_remedy(const std::string& device, OpenStep failed, long error);

// The serial ports of this system, one line each as `pixport --list-ports` prints them. False
// when the system could not be asked: `where` names what could not be read and `error` gives
// the system's error code.
bool list_ports(std::vector<std::string>& lines, std::string& where, long& error);

// The device that "COM<n>" names on this system.
std::string device_for_port_number(std::int32_t port_number);

// Opens the device for exclusive use and sets its line: `baud_rate`, 8 data bits, no parity,
// one stop bit, raw bytes, DTR off; flow control stays as the driver reports it. A baud rate of
// 0 is refused at the set step and nothing is applied.
OpenResult open_port(const std::string& device, std::uint32_t baud_rate);

// Writes all `size` bytes. False on an error, or when no byte could be written for
// `stall_limit_ms`; what is still queued is then discarded, and `error` gets the system's
// error code, or kStalled (core/failure.h) when the system has none.
bool write_all(Handle handle, const std::uint8_t* data, std::size_t size, long& error,
               int stall_limit_ms = kStallLimitMs);

// Waits until every byte written has left the port, with the same stall limit and errors.
bool drain(Handle handle, long& error, int stall_limit_ms = kStallLimitMs);

void close_port(Handle handle);

enum class KeyRead { pressed, cancelled, no_terminal, failed };

// Waits for one key press on the console, without echo and without Enter. `prompt` is printed
// once the console is ready to take the key. Ctrl-C gives `cancelled`; no console at all gives
// `no_terminal` at once, before the prompt. The console's settings are restored afterwards.
KeyRead read_one_key(std::FILE* console, const char* prompt);

}  // namespace pixport::port_io
