#include "serial/upload.h"

#include "core/failure_reason.h"
#include "core/upload_frame.h"
#include "serial/port_io.h"

namespace pixport {

namespace {

constexpr std::size_t kChunk = 1024;

void print_write_failure(const SerialPort& port, long error, std::FILE* console,
                         std::FILE* reasons) {
    std::fprintf(console, "Error writing to %s\n", port.name.c_str());
    if (error == port_io::kStalled) {
        print_reason(console, reasons, port.name,
                     "no byte could be written for " +
                         std::to_string(port_io::kStallLimitMs / 1000) +
                         " seconds (a stuck device, or flow control holding the line)");
    } else {
        print_system_reason(console, reasons, port.name, error);
    }
}

}  // namespace

bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count,
                 std::FILE* console, std::FILE* reasons) {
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
    if (!ok) print_write_failure(port, error, console, reasons);
    return ok;
}

bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, std::FILE* reasons) {
    std::fputs("Writing to comport \n", console);
    if (settings.wait_key != 0) {
        switch (port_io::read_one_key(console, "PressAnyKey\n")) {
            case port_io::KeyRead::pressed: break;
            case port_io::KeyRead::cancelled:
                std::fputs("Upload cancelled\n", console);
                return false;
            case port_io::KeyRead::no_terminal:
                std::fputs("No terminal to read a key from\n", console);
                return false;
            case port_io::KeyRead::failed:
                std::fputs("The terminal closed before a key was pressed\n", console);
                return false;
        }
    }

    // The header goes out field by field: 1, 1, 1, 4, 4, 1 and 1 bytes.
    const auto header = upload_frame_header(settings.address, len);
    const std::uint8_t* h = header.data();
    const bool sent = serial_send(port, h, 1, console, reasons) &&
                      serial_send(port, h + 1, 1, console, reasons) &&
                      serial_send(port, h + 2, 1, console, reasons) &&
                      serial_send(port, h + 3, 4, console, reasons) &&
                      serial_send(port, h + 7, 4, console, reasons) &&
                      serial_send(port, h + 11, 1, console, reasons) &&
                      serial_send(port, h + 12, 1, console, reasons) &&
                      serial_send(port, payload, len, console, reasons);
    if (!sent) return false;
    long error = 0;
    if (!port_io::drain(port.handle, error)) {
        print_write_failure(port, error, console, reasons);
        return false;
    }
    return true;
}

}  // namespace pixport
