#include "cli/job.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli/colour_job.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "convert/pixels.h"
#include "core/failure_reason.h"
#include "core/picture.h"
#include "image/bmp.h"
#include "image/png.h"
#include "output/output_file.h"
#include "output/payload.h"
#include "output/preview.h"
#include "output/tile_files.h"
#include "serial/port_io.h"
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
                                  std::FILE* console, std::FILE* reasons) {
    const TileMap& map = work.map;
    switch (work.output) {
        case TileOutput::map_128: {
            const std::span<const std::uint16_t> grid(map.entries, kMap128Entries);
            return write_tile_map_128(grid, tile_set_bytes(work.set), output_name, console,
                                      reasons)
                       ? TileWriteResult::ok
                       : TileWriteResult::output_failed;
        }
        case TileOutput::tiles_and_map: {
            const auto count = static_cast<std::size_t>(map.map_width) *
                               static_cast<std::size_t>(map.map_height);
            const MapGrid grid{map.map_width, map.map_height, {map.entries, count}};
            return write_tiles_and_map(tile_set_bytes(work.set), grid, output_name, console,
                                       reasons);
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

// What the device shows of the bytes the job wrote or sent: the payload in the layout the
// settings made, or the tiles placed by the map as written. False when the bytes are no
// picture (a raw job, or a bit count kept as stored) or the picture has no pixel.
bool preview_source_for(const RunSettings& s, const Picture& picture, bool png,
                        std::span<const std::uint8_t> payload, const TileWork* tiles,
                        PreviewSource& src) {
    src.colour_table = picture.colour_table;
    src.transparent = s.transparent;
    src.width = picture.width;
    src.height = picture.height;
    src.bytes = payload;
    if (tiles != nullptr) {
        const TileMap& map = tiles->map;
        src.layout = PreviewLayout::tiles;
        src.bytes = tile_set_bytes(tiles->set);
        // Tile bytes are what the conversion left: RGB332 colours after -332, else indices.
        src.tile_rgb332 = s.pixel_mode == 8 && s.rgb332 != 0;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        if (tiles->output == TileOutput::map_128) {
            // The part of the 128x128 map the picture's whole tiles cover.
            columns = picture.width / 8;
            rows = picture.height / 8;
            src.map = {map.entries, kMap128Entries};
            src.map_row = kMap128Side;
            src.map_low_bytes = true;
        } else {
            columns = map.map_width;
            rows = map.map_height;
            src.map = {map.entries, static_cast<std::size_t>(columns) *
                                        static_cast<std::size_t>(rows)};
            src.map_row = static_cast<std::size_t>(columns);
        }
        src.width = 8 * columns;
        src.height = 8 * rows;
    } else if (s.raw32_mode != 0) {
        // A PNG's fourth byte is its alpha; a BMP's is often only padding.
        src.layout = png ? PreviewLayout::bgra32 : PreviewLayout::bgrx32;
    } else if (s.pixel_mode == 24 || s.pixel_mode == 32) {
        src.layout = PreviewLayout::rgb565;
    } else if (s.pixel_mode == 8) {
        src.layout = s.rgb332 != 0 ? PreviewLayout::rgb332 : PreviewLayout::indices8;
    } else if (s.pixel_mode == 4) {
        src.layout = PreviewLayout::indices4;
    } else {
        return false;
    }
    return src.width > 0 && src.height > 0;
}

// Everything after the port is open (or not): load, convert, and write or send; then the
// preview of what was written or sent, when the job has gone well so far (`ok`).
bool run_stages(CommandLine& cmd, const PaletteColours& palette, SerialPort& port, JobIo& io,
                bool ok) {
    RunSettings& s = cmd.settings;
    std::FILE* out = io.out;
    ImageBuffer& buf = io.buffer;

    if (s.address != 0) std::fprintf(out, "Add=%08x\n", s.address);
    if (s.skip != 0) std::fprintf(out, "Skp=%08x\n", s.skip);
    if (s.chop != 0) std::fprintf(out, "Chp=%08x\n", s.chop);

    long load_error = 0;
    switch (load_input(cmd.input_name, buf, load_error)) {
        case LoadStatus::ok: break;
        case LoadStatus::cant_open:
            std::fprintf(out, "Can't Load '%s'\n", cmd.input_name.c_str());
            if (load_error == kIsFolder) {
                print_reason(out, io.err, cmd.input_name, "a folder, not a file");
            } else if (load_error == kNotRegularFile) {
                print_reason(out, io.err, cmd.input_name,
                             "not a regular file (a device or a pipe has no size to load)");
            } else {
                print_system_reason(out, io.err, cmd.input_name, load_error);
            }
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
    const bool png = image && is_png(buf);
    const bool unpacked = reads_unpacked_indices(s);
    if (unpacked) s.pixel_mode = 8;  // the colour stage packs them
    if (png) {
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
    // Colour pixels, or indices the colour options change, become the device's indices.
    if (unpacked) s.pixel_mode = 4;
    bool palette_file = s.pixel_mode == 8;
    if (image && (!check_colour_output(cmd, s, out) ||
                  !run_colour_stage(cmd, palette, unpacked, buf, picture, len, palette_file, out,
                                    io.err))) {
        return false;
    }
    if (std::uint64_t{s.skip} + len > buf.capacity) {
        // The stages keep the window inside the buffer; never hand on one that is not.
        std::fprintf(out, "Payload outside the buffer: Skp=%08x newlen=%08x\n", s.skip, len);
        return false;
    }
    std::fprintf(out, "newlen=%08x\n", len);
    const std::uint8_t* payload = buf.data + s.skip;

    bool written = true;
    TileWorkHolder tiles;
    bool tiles_written = false;
    if (!cmd.frame_name.empty()) {
        // The frame file stands in for the port: what an upload sends, and nothing else.
        written = write_frame_file(cmd.frame_name, s.address, payload, len, out, io.err);
    } else if (port.is_open()) {
        written = send_upload(port, s, payload, len, out, io.err);
    } else {
        if (tile_output_selected(s)) {
            // The tile outputs take the payload's place.
            if (tiles.create() == nullptr) {
                std::fprintf(out, "Out of memory for the tile set\n");
                return false;
            }
            if (!prepare_tile_output(s, buf, picture, cmd.output_name, *tiles.get(), out,
                                     io.err)) {
                return false;
            }
            switch (write_tile_output(*tiles.get(), cmd.output_name, out, io.err)) {
                case TileWriteResult::ok: tiles_written = true; break;
                case TileWriteResult::output_failed: written = false; break;
                case TileWriteResult::map_failed: return false;  // no palette without its map
            }
        } else {
            written = write_output(s, s.address, payload, len, cmd.output_name, out, io.err);
        }
        const bool palette_ok =
            write_palette(s, palette_file, s.address, picture.colour_table, cmd.output_name, out,
                          io.err);
        written = written && palette_ok;
    }
    if (!written) return false;

    if (!cmd.preview_name.empty() && ok) {
        PreviewSource source;
        if (!preview_source_for(s, picture, png, {payload, len},
                                tiles_written ? tiles.get() : nullptr, source)) {
            std::fprintf(io.err,
                         "Warning: the output is not a picture; no preview written to '%s'\n",
                         cmd.preview_name.c_str());
        } else if (!write_preview(cmd.preview_name, source, out, io.err)) {
            return false;
        }
    }
    return true;
}

// The serial ports of this system, one a line; a note on standard error when there is none.
int list_serial_ports(JobIo& io) {
    std::vector<std::string> lines;
    std::string where;
    long error = 0;
    if (!port_io::list_ports(lines, where, error)) {
        print_system_reason(io.out, io.err, where, error);
        return kExitFailed;
    }
    for (const std::string& line : lines) std::fprintf(io.out, "%s\n", line.c_str());
    if (lines.empty()) std::fputs("pixport: no serial ports found\n", io.err);
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) return kExitFailed;
    return kExitOk;
}

}  // namespace

LoadStatus load_input(const std::string& name, ImageBuffer& buf, long& error) {
    buf.loaded = 0;
    error = 0;
    // Only a regular file has a size to measure: a folder, a device or a pipe is refused.
    std::uintmax_t size = 0;
    std::FILE* f = open_input(name, size, error);
    if (f == nullptr) return LoadStatus::cant_open;
    if (size > buf.capacity) {
        std::fclose(f);
        return LoadStatus::too_large;
    }
    const auto n = static_cast<std::size_t>(size);
    const std::size_t got = n == 0 ? 0 : read_input(f, buf.data, n, error);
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
        if (a == "--list-ports") return list_serial_ports(io);
    }
    CommandLine cmd;
    if (!parse_command_line(argc, argv, cmd)) {
        print_usage(io.err);
        return kExitUsage;
    }
    for (const std::string& option : cmd.ignored_long_options) {
        std::fprintf(io.err,
                     "Warning: unknown option '%s' ignored (long options: --preview=FILE, "
                     "--frame=FILE, --dither, --colors=N, --palette=FILE, --transparent=HEX)\n",
                     option.c_str());
    }
    PaletteColours palette;
    if (!prepare_colour_options(cmd, palette, io.out, io.err)) return kExitFailed;
    bool ok = true;
    SerialPort port;
    // A frame file takes the port's place: no port is opened.
    if (cmd.settings.open_port != 0 && cmd.frame_name.empty()) {
        ensure_standard_descriptors();
        ok = serial_open(port, cmd.settings, io.out, io.err);
    }
    if (port.is_open()) std::fputs("Writing to comport \n", io.out);
    if (!run_stages(cmd, palette, port, io, ok)) ok = false;
    serial_close(port);
    // A console line that could not be written is a failure too: a line-buffered stream has
    // nothing left to flush by now, but remembers the error.
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) ok = false;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace pixport
