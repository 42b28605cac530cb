#include "output/payload.h"

#include "output/hex_text.h"
#include "output/output_file.h"
#include "tiles/tile_map.h"

namespace pixport {

namespace {

// Writes `count` bytes as binary or as a listing to `name`; false after a failure line.
bool write_file(const std::string& name, bool binary, const std::uint8_t* data, std::size_t count,
                std::uint32_t& address, std::FILE* console) {
    OutputFile out;
    if (!out.open(name)) {
        print_cant_save(console, name);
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
        return false;
    }
    return true;
}

}  // namespace

OutputStatus write_output(const RunSettings& settings, std::uint32_t& address,
                          const std::uint8_t* payload, std::uint32_t len, std::string& output_name,
                          const TileWork* tiles, std::FILE* console) {
    OutputStatus status;
    const bool binary = settings.binary_output != 0;
    if (binary && tiles != nullptr && tile_output_selected(settings)) {
        switch (write_tile_output(settings, *tiles, output_name, console)) {
            case TileWriteResult::ok: break;
            case TileWriteResult::output_failed: status.failed = true; break;
            case TileWriteResult::map_failed:
                status.failed = true;
                status.go_on = false;
                break;
        }
        return status;
    }
    status.failed = !write_file(output_name, binary, payload, len, address, console);
    return status;
}

bool write_palette(const RunSettings& settings, std::uint32_t& address,
                   const std::uint8_t (&table)[1024], const std::string& output_name,
                   std::FILE* console) {
    if (settings.pixel_mode != 8) return true;
    const bool binary = settings.binary_output != 0;
    const std::string name = output_name + (binary ? ".pal.bin" : ".pal.txt");
    return write_file(name, binary, table, sizeof table, address, console);
}

}  // namespace pixport
