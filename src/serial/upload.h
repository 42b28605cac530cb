// The upload frame: 0x20 'J' 'B', address, length, 'J' 'B', payload.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/run_settings.h"
#include "serial/serial_port.h"

namespace pixport {

// Sends one upload frame for `len` bytes at `payload`. Returns false when a failure line was
// printed (a failed write, or a key wait that could not be made or was cancelled).
bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console);

}  // namespace pixport
