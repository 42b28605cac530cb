#include "serial/upload.h"

#include "core/console_lines.h"
#include "core/upload_frame.h"
#include "serial/port_io.h"

namespace pixport {

namespace {

constexpr std::size_t kChunk = 1024;

Failure write_failure(const SerialPort& port, long error) {
    if (error != kStalled) return failure_of(FailureKind::port_write, port.name, error);
    Failure f = failure_of(FailureKind::port_write, port.name);
    f.reason = "no byte could be written for " + std::to_string(port_io::kStallLimitMs / 1000) +
               " seconds (a stuck device, or flow control holding the line)";
    return f;
}

}  // namespace

bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count,
                 std::FILE* console, Failure& failure) {
    std::size_t chunks = 0;
    bool ok = true;
    long error = 0;
    while (ok && count >= kChunk) {
        ok = port_io::write_all(port.handle, data, kChunk, error);
        if (!ok) break;
        std::fputc('.', console);
        std::fflush(console);
        data += kChunk;
        count -= kChunk;
        ++chunks;
    }
    if (ok && count > 0) ok = port_io::write_all(port.handle, data, count, error);
    if (chunks > 0) std::fputs(ok ? ".\n" : "\n", console);  // end the line of dots
    if (!ok) failure = write_failure(port, error);
    return ok;
}

bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, Failure& failure) {
    std::fputs(kLineWritingToPort, console);
    if (settings.wait_key) {
        switch (port_io::read_one_key(console, kLinePressAnyKey)) {
            case port_io::KeyRead::pressed: break;
            case port_io::KeyRead::cancelled:
                failure = failure_of(FailureKind::upload_cancelled, port.name);
                return false;
            case port_io::KeyRead::no_terminal:
                failure = failure_of(FailureKind::no_terminal, port.name);
                return false;
            case port_io::KeyRead::failed:
                failure = failure_of(FailureKind::terminal_closed, port.name);
                return false;
        }
    }

    // The header goes out field by field: 1, 1, 1, 4, 4, 1 and 1 bytes.
    const auto header = upload_frame_header(settings.address, len);
    const std::uint8_t* h = header.data();
    const bool sent = serial_send(port, h, 1, console, failure) &&
                      serial_send(port, h + 1, 1, console, failure) &&
                      serial_send(port, h + 2, 1, console, failure) &&
                      serial_send(port, h + 3, 4, console, failure) &&
                      serial_send(port, h + 7, 4, console, failure) &&
                      serial_send(port, h + 11, 1, console, failure) &&
                      serial_send(port, h + 12, 1, console, failure) &&
                      serial_send(port, payload, len, console, failure);
    if (!sent) return false;
    long error = 0;
    if (!port_io::drain(port.handle, error)) {
        failure = write_failure(port, error);
        return false;
    }
    return true;
}

}  // namespace pixport
