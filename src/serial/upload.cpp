#include "serial/upload.h"

#include "core/upload_frame.h"
#include "serial/port_io.h"

namespace pixport {

namespace {

constexpr std::size_t kChunk = 1024;

void print_write_failure(const SerialPort& port, std::FILE* console) {
    std::fprintf(console, "Error writing to %s\n", port.name.c_str());
}

}  // namespace

bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count,
                 std::FILE* console) {
    std::size_t chunks = 0;
    bool ok = true;
    while (ok && count >= kChunk) {
        ok = port_io::write_all(port.handle, data, kChunk);
        if (!ok) break;
        std::fputc('.', console);
        std::fflush(console);
        data += kChunk;
        count -= kChunk;
        ++chunks;
    }
    if (ok && count > 0) ok = port_io::write_all(port.handle, data, count);
    if (chunks > 0) std::fputs(ok ? ".\n" : "\n", console);  // end the line of dots
    if (!ok) print_write_failure(port, console);
    return ok;
}

bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console) {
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
    const bool sent = serial_send(port, h, 1, console) && serial_send(port, h + 1, 1, console) &&
                      serial_send(port, h + 2, 1, console) &&
                      serial_send(port, h + 3, 4, console) &&
                      serial_send(port, h + 7, 4, console) &&
                      serial_send(port, h + 11, 1, console) &&
                      serial_send(port, h + 12, 1, console) &&
                      serial_send(port, payload, len, console);
    if (!sent) return false;
    if (!port_io::drain(port.handle)) {
        print_write_failure(port, console);
        return false;
    }
    return true;
}

}  // namespace pixport
