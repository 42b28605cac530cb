#include "output/payload.h"

#include "core/failure_reason.h"
#include "core/upload_frame.h"
#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// Writes `count` bytes as binary or as a listing to `name`; false after a failure line.
bool write_file(const std::string& name, bool binary, const std::uint8_t* data, std::size_t count,
                std::uint32_t& address, std::FILE* console, std::FILE* reasons) {
    OutputFile out;
    if (!out.open(name)) {
        print_cant_save(console, name);
        print_system_reason(console, reasons, name, out.error());
        return false;
    }
    bool ok;
    if (binary) {
        ok = out.write(data, count);
    } else {
        ok = write_hex_text(out, data, count, address);
    }
    if (!ok || !out.commit()) {
        print_cant_save(console, name);
        print_system_reason(console, reasons, name, out.error());
        return false;
    }
    return true;
}

}  // namespace

bool write_output(const RunSettings& settings, std::uint32_t& address, const std::uint8_t* payload,
                  std::uint32_t len, const std::string& output_name, std::FILE* console,
                  std::FILE* reasons) {
    return write_file(output_name, settings.binary_output != 0, payload, len, address, console,
                      reasons);
}

bool write_palette(const RunSettings& settings, bool wanted, std::uint32_t& address,
                   const std::uint8_t (&table)[1024], const std::string& output_name,
                   std::FILE* console, std::FILE* reasons) {
    if (!wanted) return true;
    const bool binary = settings.binary_output != 0;
    const std::string name = output_name + (binary ? ".pal.bin" : ".pal.txt");
    return write_file(name, binary, table, sizeof table, address, console, reasons);
}

bool write_frame_file(const std::string& name, std::uint32_t address, const std::uint8_t* payload,
                      std::uint32_t len, std::FILE* console, std::FILE* reasons) {
    const auto header = upload_frame_header(address, len);
    OutputFile out;
    if (!out.open(name) || !out.write(header.data(), header.size()) ||
        !out.write(payload, len) || !out.commit()) {
        print_cant_save(console, name);
        print_system_reason(console, reasons, name, out.error());
        return false;
    }
    return true;
}

}  // namespace pixport
