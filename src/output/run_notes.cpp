/*
 * Fills the run report: file_digest takes a file's SHA-256 and size, and each note_ function
 * copies one stage's results into the report. Every note_ function returns at once when the report
 * pointer is null, so callers pass null when no report is wanted.
 */
#include "output/run_notes.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/input_file.h"
#include "output/sha256.h"

namespace pixport {

bool file_digest(const std::string& name, std::string& hex, std::uint64_t& size) {
    std::uintmax_t measured = 0;
    long error = 0;
    std::FILE* f = open_input(name, measured, error);
    if (f == nullptr) return false;
    Sha256 sha;
    // Reads in 64 KiB chunks, so memory use does not depend on the file's size.
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        // After one failed update, && skips further updates, but the loop still reads to the end.
        ok = ok && sha.update(chunk.data(), n);
        total += n;
    }
    // A read error ends the loop the same way the end of the file does, so ferror is what tells
    // them apart.
    ok = ok && std::ferror(f) == 0;
    std::fclose(f);
    std::array<std::uint8_t, 32> digest{};
    if (!ok || !sha.finish(digest)) return false;
    hex.clear();
    for (const std::uint8_t b : digest) {
        char two[3];
        // Two lowercase hex digits a byte, 64 characters for the whole digest.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // The size reported is the bytes actually read, not the size open_input measured.
    size = total;
    return true;
}

void note_input(RunReport* report, const RunSettings& s, const ImageBuffer& buf,
                const ImageFacts* facts) {
    if (report == nullptr) return;
    report->input_loaded = true;
    report->input_size = buf.loaded;
    // Raw mode without raw32 reads no image header, so only the kind is set and any facts are
    // ignored.
    if (s.pixel_mode == PixelMode::raw && !s.raw32_mode) {
        report->input_kind = "raw";
        return;
    }
    if (facts != nullptr) {
        report->input_kind = facts->kind;
        report->colour_type = facts->colour_type;
        report->bit_depth = facts->bit_depth;
    }
}

void note_payload(RunReport* report, const ImageResult& image) {
    if (report == nullptr) return;
    // The input's size: a sheet's, not its frames' stack.
    const SheetFrames& frames = image.frames;
    // A sheet of frames reports the sheet's size; without frames it reports the picture's.
    report->width = frames.count != 0 ? frames.sheet_width : image.picture.width;
    report->height = frames.count != 0 ? frames.sheet_height : image.picture.height;
    report->payload_length = image.len;
    report->frames = frames.count;
    report->frames_left_out = frames.left_out;
    report->frame_width = frames.width;
    report->frame_height = frames.height;
    switch (image.layout) {
        case PixelLayout::raw: report->pixel_layout = "raw"; break;
        case PixelLayout::nibbles: report->pixel_layout = "indices4"; break;
        case PixelLayout::indices8: report->pixel_layout = "indices8"; break;
        case PixelLayout::rgb332: report->pixel_layout = "rgb332"; break;
        case PixelLayout::rgb565: report->pixel_layout = "rgb565"; break;
        case PixelLayout::bgrx32:
        case PixelLayout::bgra32: report->pixel_layout = "raw32"; break;
        case PixelLayout::stored: report->pixel_layout = "stored"; break;
        case PixelLayout::colour: break;  // the colour stage always turns it into indices
    }
    report->colours_before = image.colours_before;
    report->colours_after = image.colours_after;
}

void note_tiles(RunReport* report, const TileCounts& counts) {
    if (report == nullptr) return;
    report->tiles = true;
    report->tiles_distinct = counts.distinct;
    report->tiles_total = counts.total;
    report->map_entries = counts.map_entries;
}

void note_tile_refusal(RunReport* report, std::int64_t map_128_entries, const Failure& failure) {
    if (report == nullptr) return;
    const std::int64_t* v = failure.numbers;
    switch (failure.kind) {
        // too_many_tiles puts the total in numbers[0]; the distinct forms put the grid's two
        // dimensions in numbers[1] and numbers[2], and -1 marks a distinct count not taken.
        case FailureKind::too_many_tiles:  // every tile stored: refused from the grid's size
            report->tiles_total = v[0];
            report->tiles_distinct = -1;
            break;
        case FailureKind::too_many_distinct_tiles:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = v[0];
            break;
        case FailureKind::too_many_distinct_tiles_uncounted:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = -1;
            break;
        // Other failure kinds leave the report unchanged, tiles flag included.
        default: return;
    }
    report->tiles = true;
    // With no positive 128-entry map count, the map is taken to have one entry per tile.
    report->map_entries = map_128_entries > 0 ? map_128_entries : report->tiles_total;
}

void note_palette(RunReport* report, const ImageResult& image, bool written) {
    // The palette file holds the whole colour table.
    if (report != nullptr && written && image.palette_file) report->palette_entries = 256;
}

void note_port(RunReport* report, const RunSettings& s, const std::string& frame_name,
               bool opened) {
    // An open_port of 0 means no upload was asked for, so nothing about the port is recorded.
    if (report == nullptr || s.open_port == 0) return;
    report->upload_asked = true;
    // With no path the name is built from the number, so port 3 becomes "COM3".
    report->port = !s.port_path.empty() ? s.port_path : "COM" + std::to_string(s.port_number);
    report->baud_rate = s.baud_rate;
    report->port_open = opened;
    // A --frame file is reported ahead of a failed opening.
    if (!frame_name.empty()) {
        report->port_not_used = "--frame: the frame was written to a file instead";
    } else if (!opened) {
        report->port_not_used = "the port could not be opened";
    }
}

void note_upload(RunReport* report, bool started, bool complete, std::uint64_t bytes_sent,
                 double seconds) {
    if (report == nullptr) return;
    report->upload_started = started;
    report->upload_complete = complete;
    report->bytes_sent = bytes_sent;
    report->seconds = seconds;
    // A report whose upload never started says why the port went unused.
    if (!started) report->port_not_used = "the upload was not started (no key press)";
}

}  // namespace pixport
