#include "cli/job.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/colour_job.h"
#include "cli/command_check.h"
#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/job_checks.h"
#include "cli/run_report.h"
#include "convert/pixels.h"
#include "core/console_lines.h"
#include "core/failure.h"
#include "core/failure_reason.h"
#include "core/picture.h"
#include "image/readers.h"
#include "output/job_files.h"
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

// The tile work of one job, when the output step writes tiles.
struct TileWorkDeleter {
    void operator()(TileWork* work) const { destroy_tile_work(work); }
};
using TileWorkPtr = std::unique_ptr<TileWork, TileWorkDeleter>;

// Hands what the tile stage cut to the writer of its output; the map file's output renames
// `output_name` to the map file's name.
TileWriteResult write_tile_output(JobFiles& files, const TileWork& work, std::string& output_name,
                                  Failure& failure) {
    const TileMap& map = work.map;
    switch (work.output) {
        case TileOutput::map_128: {
            const std::span<const std::uint16_t> grid(map.entries, kMap128Entries);
            return write_tile_map_128(files, grid, tile_set_bytes(work.set), output_name, failure)
                       ? TileWriteResult::ok
                       : TileWriteResult::output_failed;
        }
        case TileOutput::tiles_and_map: {
            const auto count =
                static_cast<std::size_t>(map.map_width) * static_cast<std::size_t>(map.map_height);
            const MapGrid grid{map.map_width, map.map_height, {map.entries, count}};
            return write_tiles_and_map(files, tile_set_bytes(work.set), grid, output_name, failure);
        }
        case TileOutput::none: break;
    }
    // Nothing was cut for this output: write nothing rather than an empty tile file.
    failure = failure_of(FailureKind::cant_save, output_name);
    return TileWriteResult::output_failed;
}

// What the job writes, decided before any file is made.
struct JobPlan {
    bool palette = false;  // the palette file is written beside the output
};

// One file of the job by its role: what it reads or a file it writes.
struct JobFileRole {
    JobRole role;
    std::string name;
};

// Checks the names of the files this job would write, before any of them is made: no file
// name is made from a device or a descriptor (a map job to one is refused; a palette beside
// one is left out with a warning on `warnings`), and no two roles name the same file, nor the
// input (only the output may replace the input). False with `failure`.
bool plan_job_files(const CommandLine& cmd, const ImageResult& image, bool port_open, bool ok,
                    JobPlan& plan, Failure& failure, std::FILE* warnings) {
    const RunSettings& s = cmd.settings;
    std::vector<JobFileRole> roles{{JobRole::input, cmd.input_name}};
    plan.palette = false;
    if (!cmd.frame_name.empty()) {
        roles.push_back({JobRole::frame_file, cmd.frame_name});
    } else if (!port_open) {
        roles.push_back({JobRole::output, cmd.output_name});
        const bool device = output_target(cmd.output_name).device;
        std::string beside = cmd.output_name;
        if (tile_output_selected(s) && s.tile_form != TileForm::map_128) {
            if (device) {
                failure = failure_of(FailureKind::map_name_from_device, cmd.output_name);
                return false;
            }
            // A name that cannot make a map file is refused by the tile stage.
            beside = map_file_name(cmd.output_name);
            if (!beside.empty() && !ends_in_folder_part(cmd.output_name)) {
                roles.push_back({JobRole::map_file, beside});
            }
        }
        if (image.palette_file) {
            if (device) {
                std::fprintf(warnings, kLineNoPaletteBesideDevice, cmd.output_name.c_str(),
                             palette_file_name(s, "OUTPUT").c_str());
            } else {
                plan.palette = true;
                roles.push_back({JobRole::palette_file, palette_file_name(s, beside)});
            }
        }
    }
    if (!cmd.preview_name.empty() && ok) roles.push_back({JobRole::preview, cmd.preview_name});

    std::vector<std::string> identities;
    for (const JobFileRole& r : roles) identities.push_back(output_target(r.name).identity);
    for (std::size_t later = 1; later < roles.size(); ++later) {
        for (std::size_t first = 0; first < later; ++first) {
            if (roles[later].name != roles[first].name && identities[later] != identities[first]) {
                continue;
            }
            // The input is loaded whole before anything is written: converting a file onto
            // itself is what the user asked for. Every other file of the job is a side file.
            if (roles[first].role == JobRole::input && roles[later].role == JobRole::output) {
                continue;
            }
            failure = failure_of(FailureKind::same_file_twice, roles[later].name);
            failure.numbers[0] = static_cast<std::int64_t>(roles[later].role);
            failure.numbers[1] = static_cast<std::int64_t>(roles[first].role);
            failure.detail = roles[first].name;
            return false;
        }
    }
    return true;
}

// The failure of a load that did not succeed.
Failure load_failure(LoadStatus status, const std::string& input_name, long error,
                     std::size_t capacity) {
    if (status == LoadStatus::too_large) {
        Failure f = failure_of(FailureKind::load_too_large, input_name);
        f.numbers[0] = static_cast<std::int64_t>(capacity);
        return f;
    }
    Failure f = failure_of(FailureKind::cant_load, input_name);
    if (error == kIsFolder) {
        f.reason = "a folder, not a file";
    } else if (error == kNotRegularFile) {
        f.reason = "not a regular file (a device or a pipe has no size to load)";
    } else {
        f.code = error;
    }
    return f;
}

Failure window_failure(FailureKind kind, std::int64_t a, std::int64_t b, std::int64_t c = 0) {
    Failure f;
    f.kind = kind;
    f.numbers[0] = a;
    f.numbers[1] = b;
    f.numbers[2] = c;
    return f;
}

// What the device shows of the bytes the job wrote or sent: the payload in the layout the
// settings made, or the tiles placed by the map as written. False when the bytes are no
// picture (a raw job, or a bit count kept as stored) or the picture has no pixel.
bool preview_source_for(const RunSettings& s, const ImageResult& image,
                        std::span<const std::uint8_t> payload, const TileWork* tiles,
                        PreviewSource& src) {
    const Picture& picture = image.picture;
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
        src.tile_rgb332 = image.pixel_mode == PixelMode::bits8 && s.rgb332;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        src.tile_width = kTileWidth;
        src.tile_height = kTileHeight;
        if (tiles->output == TileOutput::map_128) {
            // The part of the 128x128 map the picture's whole tiles cover.
            columns = picture.width / kTileWidth;
            rows = picture.height / kTileHeight;
            src.map = {map.entries, kMap128Entries};
            src.map_row = kMap128Side;
            src.map_low_bytes = true;
        } else {
            columns = map.map_width;
            rows = map.map_height;
            src.map = {map.entries,
                       static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)};
            src.map_row = static_cast<std::size_t>(columns);
        }
        src.width = kTileWidth * columns;
        src.height = kTileHeight * rows;
    } else {
        switch (image.layout) {
            case PixelLayout::bgrx32: src.layout = PreviewLayout::bgrx32; break;
            // A PNG's fourth byte is its alpha; a BMP's is often only padding.
            case PixelLayout::bgra32: src.layout = PreviewLayout::bgra32; break;
            case PixelLayout::rgb565: src.layout = PreviewLayout::rgb565; break;
            case PixelLayout::rgb332: src.layout = PreviewLayout::rgb332; break;
            case PixelLayout::indices8: src.layout = PreviewLayout::indices8; break;
            case PixelLayout::nibbles: src.layout = PreviewLayout::indices4; break;
            case PixelLayout::raw:
            case PixelLayout::colour:
            case PixelLayout::stored: return false;
        }
    }
    return src.width > 0 && src.height > 0;
}

// Prints the failure's line (and its reason line) on the job's console; false, for the caller
// to return.
bool report(JobIo& io, const Failure& failure) {
    print_failure(io.out, io.err, failure);
    return false;
}

// The tile limits the picture's size decides; on "Too many tiles" the summary gets the counts.
bool refuse_tile_grid(const RunSettings& s, std::int64_t width, std::int64_t height, JobIo& io) {
    const Failure failure = check_tile_grid(s, width, height);
    if (!failure.failed()) return true;
    note_tile_refusal(io.report, s, failure);
    return report(io, failure);
}

// The image stages on the loaded input, with the job's checks between them: a tile job
// (`tile_job`) whose picture is not 8-bit indices and -b4 on an index above 15 are refused,
// a raw job on an image file and a --dither that changes nothing are warned of. False after
// a failure line.
bool read_and_convert(const CommandLine& cmd, const CommandLineFacts& facts, bool tile_job,
                      const PaletteColours& palette, JobIo& io, ImageResult& image) {
    const RunSettings& s = cmd.settings;
    const ImageBuffer& buf = io.buffer;
    const std::span<const std::uint8_t> file(buf.data, buf.loaded);
    const auto refuse = [&](Failure failure) {
        if (!failure.failed()) return true;
        failure.name = cmd.input_name;
        return report(io, failure);
    };
    // A tile job that its options alone keep from 8-bit indices is refused before the read.
    if (tile_job && !refuse(check_tile_settings(s, facts, file, cmd.input_name))) return false;
    const bool image_work = s.pixel_mode != PixelMode::raw || s.raw32_mode;
    if (!image_work) {
        check_raw_input(s, facts, {buf.data + image.offset, image.len}, cmd.input_name, io.out,
                        io.err);
    }

    // A -b4 job with a colour option reads one index a byte; the colour stage packs them.
    const bool unpacked = reads_unpacked_indices(s);
    RunSettings read_as = s;
    if (unpacked) read_as.pixel_mode = PixelMode::bits8;
    if (image_work) {
        // The first bytes pick the reader, which describes the file before reading it (a
        // reader may move the file's bytes as it reads).
        const ImageReader* reader = image_reader_for(file);
        if (reader == nullptr) {
            Failure failure = failure_of(FailureKind::not_an_image, cmd.input_name);
            failure.reason = not_an_image_reason(file);
            return report(io, failure);
        }
        const ImageFacts facts_of_file = reader->describe(file);
        // A tile grid the picture's size rules out is refused from the header, before the
        // decoder and any colour work run.
        const std::uint32_t w = facts_of_file.width;
        const std::uint32_t h = facts_of_file.height;
        if (tile_job && w > 0 && w <= 65535 && h > 0 && h <= 65535 &&
            !refuse_tile_grid(s, w, h, io)) {
            return false;
        }
        Failure failure;
        if (!reader->read(read_as, io.buffer, image, failure)) {
            if (failure.kind == FailureKind::not_an_image) {
                failure.reason = not_an_image_reason(file);
            }
            return refuse(failure);
        }
        // The tiles are cut from the picture as the reader describes it.
        if (tile_job && !refuse(check_tile_picture(s, image, facts_of_file.b8_gives_indices,
                                                   cmd.input_name, io.out, io.err))) {
            return false;
        }
        if (tile_job && !refuse_tile_grid(s, image.picture.width, image.picture.height, io)) {
            return false;
        }
        // Rows a reader left where the file stores them are rewritten into the device layout.
        if (image.layout == PixelLayout::stored &&
            !convert_stored_pixels(read_as, io.buffer, image, reader->format, failure)) {
            return refuse(failure);
        }
    }
    if (unpacked) image.pixel_mode = PixelMode::bits4;
    // Colour pixels, or indices the colour options change, become the device's indices. The
    // colour stage says itself when --dither does nothing on indices.
    image.palette_file = image.pixel_mode == PixelMode::bits8;
    if (!image_work) {
        check_dither(s, image, io.out, io.err);
        return true;
    }
    const bool indices = gives_indices(image.pixel_mode) && !s.raw32_mode;
    if (!check_colour_output(cmd, image, io.out, io.err) ||
        !run_colour_stage(cmd, palette, unpacked, io.buffer, image, io.out, io.err)) {
        return false;
    }
    if (!indices) check_dither(s, image, io.out, io.err);
    return true;
}

// The load, the image stages and the final payload window, with the lines that frame them:
// the echo of the command line's window and address, "len=", and "newlen=". False after a
// failure line.
bool load_and_convert(const CommandLine& cmd, const CommandLineFacts& facts, bool tile_job,
                      const PaletteColours& palette, JobIo& io, ImageResult& image) {
    const RunSettings& s = cmd.settings;
    std::FILE* out = io.out;
    ImageBuffer& buf = io.buffer;

    if (s.address != 0) std::fprintf(out, kLineAddress, s.address);
    if (s.skip != 0) std::fprintf(out, kLineSkip, s.skip);
    if (s.chop != 0) std::fprintf(out, kLineChop, s.chop);

    long load_error = 0;
    const LoadStatus loaded = load_input(cmd.input_name, buf, load_error);
    if (loaded != LoadStatus::ok) {
        report(io, load_failure(loaded, cmd.input_name, load_error, buf.capacity));
        // pixport -b8 art.png out.bin: the names come first.
        if (!facts.names_first.empty()) {
            std::fprintf(io.err, kLineOptionAsInput, cmd.input_name.c_str(),
                         facts.names_first.c_str());
        }
        return false;
    }
    const auto input_size = static_cast<std::uint32_t>(buf.loaded);
    std::fprintf(out, kLineInputSize, input_size);
    note_input(io.report, s, buf);
    // The raw payload window; a reader replaces it for an image.
    image.offset = s.skip;
    image.len = input_size - s.skip - s.chop;

    const bool image_work = s.pixel_mode != PixelMode::raw || s.raw32_mode;
    if (!image_work && std::uint64_t{s.skip} + s.chop > input_size) {
        return report(io,
                      window_failure(FailureKind::window_does_not_fit, s.skip, s.chop, input_size));
    }
    if (!read_and_convert(cmd, facts, tile_job, palette, io, image)) return false;
    if (std::uint64_t{image.offset} + image.len > buf.capacity) {
        // The stages keep the window inside the buffer; never hand on one that is not.
        return report(io,
                      window_failure(FailureKind::payload_outside_buffer, image.offset, image.len));
    }
    std::fprintf(out, kLinePayloadSize, image.len);
    note_payload(io.report, image);
    return true;
}

// The tile outputs in the payload's place, and the palette file. `tiles` keeps the tile work
// for the preview once the tile files are written.
bool write_tile_files(JobFiles& files, const CommandLine& cmd, JobIo& io, const ImageResult& image,
                      const JobPlan& plan, TileWorkPtr& tiles) {
    const RunSettings& s = cmd.settings;
    Failure failure;
    TileWorkPtr work(create_tile_work());
    if (!work) return report(io, failure_of(FailureKind::tile_memory, cmd.output_name));
    if (!prepare_tile_output(s, io.buffer, image, cmd.output_name, *work, failure, io.err)) {
        note_tile_refusal(io.report, s, failure);
        return report(io, failure);
    }
    note_tiles(io.report, *work, image.picture);
    bool written = true;
    // The map file's output renames this to the map file's name, which the palette's follows.
    std::string output_name = cmd.output_name;
    switch (write_tile_output(files, *work, output_name, failure)) {
        case TileWriteResult::ok: tiles = std::move(work); break;
        case TileWriteResult::output_failed: written = report(io, failure); break;
        case TileWriteResult::map_failed: return report(io, failure);  // no palette without it
    }
    // Tile outputs are binary: the palette's address is the load address.
    std::uint32_t address = s.address;
    if (plan.palette) {
        const bool palette = write_palette(files, s, image, address, output_name, failure);
        note_palette(io.report, image, palette);
        if (!palette) written = report(io, failure);
    }
    return written;
}

// The payload and the palette file.
bool write_payload_files(JobFiles& files, const CommandLine& cmd, JobIo& io,
                         const ImageResult& image, const JobPlan& plan) {
    const RunSettings& s = cmd.settings;
    const std::uint8_t* payload = io.buffer.data + image.offset;
    // A hex listing numbers its lines from the load address on, and the palette's listing goes
    // on from where the payload's stopped.
    std::uint32_t address = s.address;
    Failure failure;
    bool written = true;
    if (!write_output(files, s, address, payload, image.len, cmd.output_name, failure)) {
        written = report(io, failure);
    }
    // The palette file is tried after a failed output file too, so that its line shows.
    if (plan.palette) {
        const bool palette = write_palette(files, s, image, address, cmd.output_name, failure);
        note_palette(io.report, image, palette);
        if (!palette) written = report(io, failure);
    }
    return written;
}

// Where the payload goes: the frame file in the port's place, the open port, or the files.
bool deliver(JobFiles& files, const CommandLine& cmd, SerialPort& port, JobIo& io,
             const ImageResult& image, const JobPlan& plan, TileWorkPtr& tiles) {
    const RunSettings& s = cmd.settings;
    const std::uint8_t* payload = io.buffer.data + image.offset;
    Failure failure;
    if (!cmd.frame_name.empty()) {
        // The frame file stands in for the port: what an upload sends, and nothing else.
        if (!write_frame_file(files, cmd.frame_name, s.address, payload, image.len, failure)) {
            return report(io, failure);
        }
        return true;
    }
    if (port.is_open()) {
        UploadProgress progress;
        progress.live_bar = io.live_bar;
        const bool sent = send_upload(port, s, payload, image.len, io.out, failure, &progress);
        note_upload(io.report, progress, sent);
        return sent || report(io, failure);
    }
    // The tile outputs take the payload's place.
    if (tile_output_selected(s)) return write_tile_files(files, cmd, io, image, plan, tiles);
    return write_payload_files(files, cmd, io, image, plan);
}

// The preview of what was written or sent; a note instead when the bytes are no picture.
bool write_requested_preview(JobFiles& files, const CommandLine& cmd, JobIo& io,
                             const ImageResult& image, const TileWork* tiles) {
    const std::span<const std::uint8_t> payload(io.buffer.data + image.offset, image.len);
    PreviewSource source;
    if (!preview_source_for(cmd.settings, image, payload, tiles, source)) {
        std::fprintf(io.err, kLineNoPreview, cmd.preview_name.c_str());
        return true;
    }
    Failure failure;
    if (!write_preview(files, cmd.preview_name, source, failure)) return report(io, failure);
    return true;
}

// Everything after the port is open (or not): load, convert, and write or send; then the
// preview of what was written or sent, when the job has gone well so far (`ok`). Every failure
// a stage reports is printed as soon as the stage returns, so the lines keep the order of the
// steps.
bool run_stages(const CommandLine& cmd, const CommandLineFacts& facts,
                const PaletteColours& palette, SerialPort& port, JobIo& io, bool ok) {
    ImageResult image;
    // Tiles are cut only for files: a frame file or an upload sends the payload.
    const bool tile_job =
        cmd.frame_name.empty() && !port.is_open() && tile_output_selected(cmd.settings);
    if (!load_and_convert(cmd, facts, tile_job, palette, io, image)) return false;
    JobPlan plan;
    Failure failure;
    if (!plan_job_files(cmd, image, port.is_open() && cmd.frame_name.empty(), ok, plan, failure,
                        io.err)) {
        return report(io, failure);
    }
    // Every file of the job is written first and put in place only when all of them are.
    JobFiles files;
    TileWorkPtr tiles;  // kept when tile files were written, for the preview
    if (!deliver(files, cmd, port, io, image, plan, tiles)) return false;
    if (!cmd.preview_name.empty() && ok &&
        !write_requested_preview(files, cmd, io, image, tiles.get())) {
        return false;
    }
    return files.commit(failure) || report(io, failure);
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
    if (lines.empty()) std::fputs(kLineNoSerialPorts, io.err);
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
            std::fprintf(io.out, kLineVersion, PIXPORT_VERSION);
            return kExitOk;
        }
        if (a == "--list-ports") return list_serial_ports(io);
    }
    forget_written_files();  // the list is this job's
    CommandLine cmd;
    if (!parse_command_line(argc, argv, cmd)) {
        std::fputs(missing_names_line(argc, argv).c_str(), io.err);
        print_usage(io.err);
        return kExitUsage;
    }
    // The whole command line is checked before the job; the job reads it unchanged.
    CommandLineFacts facts;
    PaletteColours palette;
    if (!check_command_line(argc, argv, cmd, facts, palette, io.out, io.err)) return kExitFailed;
    return run_checked_job(cmd, facts, palette, io);
}

int run_checked_job(const CommandLine& cmd, const CommandLineFacts& facts,
                    const PaletteColours& palette, JobIo& io) {
    bool ok = true;
    SerialPort port;
    // A frame file takes the port's place: no port is opened.
    if (cmd.settings.open_port && cmd.frame_name.empty()) {
        ensure_standard_descriptors();
        Failure failure;
        ok = serial_open(port, cmd.settings, io.out, failure);
        if (!ok) print_failure(io.out, io.err, failure);
    }
    // The line says where the payload will go, and says it before the input is even loaded:
    // once the port is open the job uploads rather than writing the output file, and a user
    // (or a script reading the lines) learns that at once, before a large input's load and
    // conversion. A port that opened but whose line could not be set is still open, so it is
    // still used. The upload prints the line again as it starts to send.
    note_port(io.report, cmd.settings, cmd.frame_name, port.is_open());
    if (port.is_open()) std::fputs(kLineWritingToPort, io.out);
    if (!run_stages(cmd, facts, palette, port, io, ok)) ok = false;
    serial_close(port);
    // A console line that could not be written is a failure too: a line-buffered stream has
    // nothing left to flush by now, but remembers the error.
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) ok = false;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace pixport
