#include "cli/job.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "cli/command_line.h"
#include "convert/pixels.h"
#include "core/picture.h"
#include "image/bmp.h"
#include "image/png.h"
#include "output/output_file.h"
#include "output/payload.h"
#include "output/tile_files.h"
#include "serial/serial_port.h"
#include "serial/upload.h"
#include "tiles/tile_map.h"

namespace pixport {

namespace {

// Owns the tile work of one job, when the output step will write tiles.
class TileWorkHolder {
public:
    TileWorkHolder() = default;
    TileWorkHolder(const TileWorkHolder&) = delete;
    TileWorkHolder& operator=(const TileWorkHolder&) = delete;
    ~TileWorkHolder() { destroy_tile_work(work_); }
    TileWork* create() { return work_ = create_tile_work(); }
    TileWork* get() const { return work_; }

private:
    TileWork* work_ = nullptr;
};

// Hands what the tile stage cut to the writer of its output; the map file's output renames
// `output_name` to the map file's name.
TileWriteResult write_tile_output(const TileWork& work, std::string& output_name,
                                  std::FILE* console) {
    const TileMap& map = work.map;
    switch (work.output) {
        case TileOutput::map_128: {
            const std::span<const std::uint16_t> grid(map.entries, kMap128Entries);
            return write_tile_map_128(grid, tile_set_bytes(work.set), output_name, console)
                       ? TileWriteResult::ok
                       : TileWriteResult::output_failed;
        }
        case TileOutput::tiles_and_map: {
            const auto count = static_cast<std::size_t>(map.map_width) *
                               static_cast<std::size_t>(map.map_height);
            const MapGrid grid{map.map_width, map.map_height, {map.entries, count}};
            return write_tiles_and_map(tile_set_bytes(work.set), grid, output_name, console);
        }
        case TileOutput::none: break;
    }
    // Nothing was cut for this output: write nothing rather than an empty tile file.
    print_cant_save(console, output_name);
    return TileWriteResult::output_failed;
}

// The failure line of an image that could not be read or converted; `format` names what the
// input was read as ("BMP").
void print_image_failure(std::FILE* out, ImageStatus status, const char* format,
                         const std::string& input_name) {
    switch (status) {
        case ImageStatus::ok: break;
        case ImageStatus::wrong_format:
            // Image work reads the two formats the tool knows, told apart by the first bytes.
            std::fprintf(out, "Not a BMP or PNG '%s'\n", input_name.c_str());
            break;
        case ImageStatus::unsupported:
            std::fprintf(out, "Unsupported %s '%s'\n", format, input_name.c_str());
            break;
        case ImageStatus::truncated:
            std::fprintf(out, "Truncated %s '%s'\n", format, input_name.c_str());
            break;
    }
}

// Everything after the port is open (or not): load, convert, and write or send.
bool run_stages(CommandLine& cmd, SerialPort& port, JobIo& io) {
    RunSettings& s = cmd.settings;
    std::FILE* out = io.out;
    ImageBuffer& buf = io.buffer;

    if (s.address != 0) std::fprintf(out, "Add=%08x\n", s.address);
    if (s.skip != 0) std::fprintf(out, "Skp=%08x\n", s.skip);
    if (s.chop != 0) std::fprintf(out, "Chp=%08x\n", s.chop);

    switch (load_input(cmd.input_name, buf)) {
        case LoadStatus::ok: break;
        case LoadStatus::cant_open:
            std::fprintf(out, "Can't Load '%s'\n", cmd.input_name.c_str());
            return false;
        case LoadStatus::too_large:
            if (buf.capacity == 0x40000000u) {
                std::fprintf(out, "Can't Load '%s': larger than 1 GiB\n", cmd.input_name.c_str());
            } else {
                std::fprintf(out, "Can't Load '%s': larger than %zu bytes\n", cmd.input_name.c_str(),
                             buf.capacity);
            }
            return false;
    }
    const auto input_size = static_cast<std::uint32_t>(buf.loaded);
    std::fprintf(out, "len=%08x\n", input_size);
    std::uint32_t len = input_size - s.skip - s.chop;

    const bool image = s.pixel_mode != 0 || s.raw32_mode != 0;
    if (!image && std::uint64_t{s.skip} + s.chop > input_size) {
        std::fprintf(out, "Window does not fit: Skp=%08x + Chp=%08x > len=%08x\n", s.skip, s.chop,
                     input_size);
        return false;
    }

    Picture picture;
    if (image && is_png(buf)) {
        // The PNG reader decodes straight into the device layout: no conversion pass follows.
        PngFailure failure;
        if (!read_png(s, buf, len, picture, failure)) {
            std::fprintf(out, "%s\n", png_failure_line(failure, cmd.input_name).c_str());
            return false;
        }
    } else {
        ImageStatus status = read_bmp_geometry(s, buf, len, picture);
        if (status == ImageStatus::ok) status = convert_pixels(s, buf, picture, len);
        if (status != ImageStatus::ok) {
            print_image_failure(out, status, "BMP", cmd.input_name);
            return false;
        }
    }
    if (std::uint64_t{s.skip} + len > buf.capacity) {
        // The stages keep the window inside the buffer; never hand on one that is not.
        std::fprintf(out, "Payload outside the buffer: Skp=%08x newlen=%08x\n", s.skip, len);
        return false;
    }
    std::fprintf(out, "newlen=%08x\n", len);
    const std::uint8_t* payload = buf.data + s.skip;

    if (port.is_open()) return send_upload(port, s, payload, len, out);

    bool written = true;
    TileWorkHolder tiles;
    if (tile_output_selected(s)) {
        // The tile outputs take the payload's place.
        if (tiles.create() == nullptr) {
            std::fprintf(out, "Out of memory for the tile set\n");
            return false;
        }
        if (!prepare_tile_output(s, buf, picture, cmd.output_name, *tiles.get(), out, io.err)) {
            return false;
        }
        switch (write_tile_output(*tiles.get(), cmd.output_name, out)) {
            case TileWriteResult::ok: break;
            case TileWriteResult::output_failed: written = false; break;
            case TileWriteResult::map_failed: return false;  // no palette without its map file
        }
    } else {
        written = write_output(s, s.address, payload, len, cmd.output_name, out);
    }
    const bool palette_ok =
        write_palette(s, s.address, picture.colour_table, cmd.output_name, out);
    return written && palette_ok;
}

}  // namespace

LoadStatus load_input(const std::string& name, ImageBuffer& buf) {
    namespace fs = std::filesystem;
    buf.loaded = 0;
    std::error_code ec;
    // Only a regular file has a size to measure: a folder, a device or a pipe is refused.
    if (!fs::is_regular_file(fs::status(name, ec))) return LoadStatus::cant_open;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return LoadStatus::cant_open;
    const std::uintmax_t size = fs::file_size(name, ec);
    if (ec) {
        std::fclose(f);
        return LoadStatus::cant_open;
    }
    if (size > buf.capacity) {
        std::fclose(f);
        return LoadStatus::too_large;
    }
    const auto n = static_cast<std::size_t>(size);
    const std::size_t got = n == 0 ? 0 : std::fread(buf.data, 1, n, f);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (got != n || read_error) {
        // Bytes that did arrive are cleared again, so the buffer past the input reads as 0.
        std::memset(buf.data, 0, got);
        return LoadStatus::cant_open;
    }
    buf.loaded = n;
    return LoadStatus::ok;
}

int run_job(int argc, const char* const* argv, JobIo& io) {
    if (argc == 2) {
        const std::string a = argv[1];
        if (a == "-h" || a == "--help") {
            print_usage(io.out);
            return kExitOk;
        }
        if (a == "--version") {
            std::fprintf(io.out, "pixport %s\n", PIXPORT_VERSION);
            return kExitOk;
        }
    }
    CommandLine cmd;
    if (!parse_command_line(argc, argv, cmd)) {
        print_usage(io.err);
        return kExitUsage;
    }
    bool ok = true;
    SerialPort port;
    if (cmd.settings.open_port != 0) {
        ensure_standard_descriptors();
        ok = serial_open(port, cmd.settings, io.out);
    }
    if (port.is_open()) std::fputs("Writing to comport \n", io.out);
    if (!run_stages(cmd, port, io)) ok = false;
    serial_close(port);
    if (std::fflush(io.out) != 0) ok = false;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace pixport
