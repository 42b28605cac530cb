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
#include "cli/geometry_job.h"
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
#include "output/job_outputs.h"
#include "output/output_file.h"
#include "output/palette_output.h"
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

}  // namespace

std::vector<JobFileRole> files_the_job_may_write(const CommandLine& cmd) {
    const RunSettings& s = cmd.settings;
    std::vector<JobFileRole> files;
    if (cmd.frame_name.empty()) {
        files.push_back({JobRole::output, cmd.output_name});
        std::string beside = cmd.output_name;
        if (tile_output_selected(s) && s.tile_form != TileForm::map_128) {
            beside = map_file_name(cmd.output_name);
            if (!beside.empty()) files.push_back({JobRole::map_file, beside});
        }
        if (!beside.empty() && !output_target(cmd.output_name).device) {
            files.push_back({JobRole::palette_file, palette_file_name(s, beside)});
        }
    } else {
        files.push_back({JobRole::frame_file, cmd.frame_name});
    }
    if (!cmd.preview_name.empty()) files.push_back({JobRole::preview, cmd.preview_name});
    return files;
}

namespace {

// The file of --palette is read before the job, and no file the job writes may replace it
// (an artist's palette turned into index bytes, a shared palette file cut to 16 entries): the
// names are checked before anything is read or made. False with `failure`.
bool check_palette_source_name(const CommandLine& cmd, Failure& failure) {
    if (cmd.palette_name.empty()) return true;
    const std::vector<JobFileRole> source{{JobRole::palette_source, cmd.palette_name}};
    for (const JobFileRole& file : files_the_job_may_write(cmd)) {
        if (!check_not_among(source, file, failure)) return false;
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
    // A crop or a resize works on the picture whole, before it is converted.
    read_as.whole_picture = cmd.geometry.any();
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
        if (tile_job && !read_as.whole_picture && w > 0 && w <= 65535 && h > 0 && h <= 65535 &&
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
        if (read_as.whole_picture &&
            !refuse(
                crop_resize_and_convert(cmd.geometry, read_as, reader->format, io.buffer, image))) {
            return false;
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
    const ColourOptionText text = colour_option_text(cmd);
    ColourOutcome outcome;
    const Failure colour_failure =
        run_colour_stage(s, {&text, cmd.input_name, &palette, unpacked}, io.buffer, image, outcome);
    if (colour_failure.failed()) return report(io, colour_failure);
    print_colour_outcome(outcome, cmd, io.out, io.err);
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

// Cuts the tiles of a tile output; `work` keeps them for the tile files and the preview.
bool cut_tiles(const CommandLine& cmd, JobIo& io, const ImageResult& image, TileWorkPtr& work,
               TileProducts& tiles) {
    Failure failure;
    work.reset(create_tile_work());
    if (!work) return report(io, failure_of(FailureKind::tile_memory, cmd.output_name));
    if (!prepare_tile_output(cmd.settings, io.buffer, image, cmd.output_name, *work, failure,
                             io.err)) {
        note_tile_refusal(io.report, cmd.settings, failure);
        return report(io, failure);
    }
    note_tiles(io.report, *work, image.picture);
    const TileMap& map = work->map;
    tiles.tiles = tile_set_bytes(work->set);
    if (work->output == TileOutput::map_128) {
        tiles.map = {map.entries, kMap128Entries};
    } else {
        tiles.map_width = map.map_width;
        tiles.map_height = map.map_height;
        tiles.map = {map.entries, static_cast<std::size_t>(map.map_width) *
                                      static_cast<std::size_t>(map.map_height)};
    }
    return true;
}

// Has each output the job selects add its files to the set, in the table's order, printing
// each failure as the output returns it. False after a failure.
bool write_job_outputs(JobFiles& files, JobProducts& job, JobIo& io) {
    bool written = true;
    job.address = job.settings->address;
    job.beside = job.output_name;
    for (const JobOutput& output : job_outputs()) {
        if (!output.selected(job)) continue;
        Failure failure;
        switch (output.write(files, job, failure, io.err)) {
            case OutputResult::written: break;
            case OutputResult::failed:
                job.failed = true;
                written = report(io, failure);
                break;
            case OutputResult::stop: return report(io, failure);
        }
    }
    return written;
}

// Everything after the port is open (or not): load, convert, and write or send; then the
// preview of what was written or sent, when the job has gone well so far (`ok`). Every failure
// a stage reports is printed as soon as the stage returns, so the lines keep the order of the
// steps.
bool run_stages(const CommandLine& cmd, const CommandLineFacts& facts,
                const PaletteColours& palette, SerialPort& port, JobIo& io, bool ok) {
    const RunSettings& s = cmd.settings;
    ImageResult image;
    const bool upload = port.is_open() && cmd.frame_name.empty();
    // Tiles are cut only for files: a frame file or an upload sends the payload.
    const bool tile_job = cmd.frame_name.empty() && !port.is_open() && tile_output_selected(s);
    if (!load_and_convert(cmd, facts, tile_job, palette, io, image)) return false;
    const std::span<const std::uint8_t> payload(io.buffer.data + image.offset, image.len);
    JobProducts job;
    job.settings = &s;
    job.image = &image;
    job.payload = payload;
    job.output_name = cmd.output_name;
    job.preview_name = cmd.preview_name;
    job.frame_name = cmd.frame_name;
    job.to_files = cmd.frame_name.empty() && !port.is_open();
    job.port_ok = ok;
    job.map_name_in_folder = !ends_in_folder_part(cmd.output_name);
    Failure failure;
    if (!plan_job_outputs(job, cmd.input_name, failure, io.err)) return report(io, failure);
    if (upload) {
        UploadProgress progress;
        progress.live_bar = io.live_bar;
        const bool sent =
            send_upload(port, s, payload.data(), image.len, io.out, failure, &progress);
        note_upload(io.report, progress, sent);
        if (!sent) return report(io, failure);
    }
    TileWorkPtr tiles;  // kept for the preview once the tile files are written
    if (tile_job && !cut_tiles(cmd, io, image, tiles, job.tiles)) return false;
    job.preview_picture = preview_source_for(s, image, payload, tiles.get(), job.preview);
    // Every file of the job is written first and put in place only when all of them are.
    JobFiles files;
    const bool written = write_job_outputs(files, job, io);
    if (job.palette) note_palette(io.report, image, job.palette_written);
    if (!written) return false;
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
    Failure clash;
    if (!check_palette_source_name(cmd, clash)) {
        print_failure(io.out, io.err, clash);
        return kExitFailed;
    }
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
