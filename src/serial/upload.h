// The upload frame: 0x20 'J' 'B', address, length, 'J' 'B', payload; numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/failure.h"
#include "core/run_settings.h"
#include "serial/serial_port.h"

namespace pixport {

// Sends one upload frame for `len` bytes at `payload`, after a key press when the settings ask
// for one, and waits until it has left the port. Prints "Writing to comport " and the dots on
// `console`. False with `failure` after a failed write, or a key wait that could not be made or
// was cancelled.
bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, Failure& failure);

// Writes `count` bytes to the open port in chunks of 1024, printing "." for each whole chunk
// and ".\n" after them (a failed write ends the line of dots with "\n"). False with `failure`
// ("Error writing to <port>") when a write failed.
bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count,
                 std::FILE* console, Failure& failure);

}  // namespace pixport
