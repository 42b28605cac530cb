// The upload frame: 0x20 'J' 'B', address, length, 'J' 'B', payload; numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/failure.h"
#include "core/run_settings.h"
#include "serial/serial_port.h"

namespace pixport {

// How an upload shows its progress, and what it did.
struct UploadProgress {
    // In: draw a bar redrawn in place (at most 10 times a second) instead of the dots: bytes
    // sent of the total, percent, rate and time left, then the final state and a line break.
    bool live_bar = false;
    bool started = false;          // out: the frame's first write was made (after any key wait)
    std::uint64_t bytes_sent = 0;  // out: bytes of the frame the port took
    double seconds = 0;            // out: from the first write until the frame left the port
};

// Sends one upload frame for `len` bytes at `payload`, after a key press when the settings ask
// for one, and waits until it has left the port. Prints "Writing to comport " and the dots on
// `console`. False with `failure` after a failed write, or a key wait that could not be made or
// was cancelled.
bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, Failure& failure,
                 UploadProgress* progress = nullptr);

// Writes `count` bytes to the open port in chunks of 1024, printing "." for each whole chunk
// and ".\n" after them (a failed write ends the line of dots with "\n"). False with `failure`
// ("Error writing to <port>") when a write failed.
bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count, std::FILE* console,
                 Failure& failure);

}  // namespace pixport
