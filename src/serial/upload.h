// The upload frame: 0x20 'J' 'B', address, length, 'J' 'B', payload; numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/run_settings.h"
#include "serial/serial_port.h"

namespace pixport {

// Sends one upload frame for `len` bytes at `payload`, after a key press when the settings ask
// for one, and waits until it has left the port. Returns false when a failure line was printed
// (a failed write, or a key wait that could not be made or was cancelled); the system's reason
// for a failed write goes to `reasons`.
bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, std::FILE* reasons);

// Writes `count` bytes to the open port in chunks of 1024, printing "." for each whole chunk
// and ".\n" after them. On a failed write prints "Error writing to <port>" (and the reason on
// `reasons`) and returns false.
bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count,
                 std::FILE* console, std::FILE* reasons);

}  // namespace pixport
