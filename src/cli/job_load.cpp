#include "cli/job_steps.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/colour_job.h"
#include "cli/geometry_job.h"
#include "cli/job_checks.h"
#include "convert/pixels.h"
#include "core/console_lines.h"
#include "core/input_file.h"
#include "frames/frames.h"
#include "image/readers.h"
#include "output/run_notes.h"

namespace pixport {

namespace {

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

// The tile limits the picture's size decides; on "Too many tiles" the summary gets the counts.
bool refuse_tile_grid(const RunSettings& s, std::int64_t width, std::int64_t height, JobIo& io) {
    const Failure failure = check_tile_grid(s, width, height);
    if (!failure.failed()) return true;
    note_tile_refusal(io.report, map_128_entries(s), failure);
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
        // A sheet's grid is the frames' stack, known once they are cut.
        const bool sheet = s.frame_width != 0;
        if (tile_job && !sheet && !read_as.whole_picture && w > 0 && w <= 65535 && h > 0 &&
            h <= 65535 && !refuse_tile_grid(s, w, h, io)) {
            return false;
        }
        Failure failure;
        if (!reader->read(read_as, io.buffer, image, failure)) {
            if (failure.kind == FailureKind::not_an_image) {
                failure.reason = not_an_image_reason(file);
            }
            return refuse(failure);
        }
        if (image.picture.frames > 1) {
            std::fflush(io.out);
            std::fprintf(io.err, kLineFirstFrameOnly, cmd.input_name.c_str(), image.picture.frames);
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
        if (tile_job && !sheet &&
            !refuse_tile_grid(s, image.picture.width, image.picture.height, io)) {
            return false;
        }
        // Rows a reader left where the file stores them are rewritten into the device layout.
        if (image.layout == PixelLayout::stored &&
            !convert_stored_pixels(read_as, io.buffer, image, reader->format, failure)) {
            return refuse(failure);
        }
    }
    if (unpacked) image.pixel_mode = PixelMode::bits4;
    // A sheet becomes its frames stacked before the colour work, so they share one palette.
    if (image_work && s.frame_width != 0) {
        if (!refuse(cut_frames(s, io.buffer, image))) return false;
        const SheetFrames& frames = image.frames;
        const std::uint32_t cut = frames.count + frames.left_out;
        std::fprintf(io.out, kLineFramesCut, cut, cut == 1 ? "frame" : "frames", frames.width,
                     frames.height, frames.left_out);
        if (tile_job && !refuse_tile_grid(s, image.picture.width, image.picture.height, io)) {
            return false;
        }
    }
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
    if (colour_failure.failed()) {
        Failure f = colour_failure;
        if (f.kind == FailureKind::index_above_15) {
            sheet_position(image.frames, f.numbers[0], f.numbers[1]);
        }
        return report(io, f);
    }
    print_colour_outcome(outcome, cmd, io.out, io.err);
    if (!indices) check_dither(s, image, io.out, io.err);
    return true;
}

}  // namespace

// Prints the failure's line (and its reason line) on the job's console; false, for the caller
// to return.
bool report(JobIo& io, const Failure& failure) {
    print_failure(io.out, io.err, failure);
    return false;
}

// The 128x128 map's entries for a -7 job, for the summary; 0 for any other.
std::int64_t map_128_entries(const RunSettings& s) {
    return s.tile_form == TileForm::map_128 ? static_cast<std::int64_t>(kMap128Entries) : 0;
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
    if (io.report != nullptr) {
        const std::span<const std::uint8_t> file(buf.data, buf.loaded);
        const ImageReader* reader = image_reader_for(file);
        const ImageFacts facts_of_file = reader != nullptr ? reader->describe(file) : ImageFacts{};
        note_input(io.report, s, buf, reader != nullptr ? &facts_of_file : nullptr);
    }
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

}  // namespace pixport
