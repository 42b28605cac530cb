/*
 * Checks the job makes once it has the input's bytes or its read picture. They warn when raw input
 * is an image and when a dither has nothing to act on, and they refuse tile jobs whose pixels are
 * not one index byte each. Every warning follows a flush of the console stream, so it comes after
 * the console lines already written. check_tile_settings refuses from the settings and the file's
 * start; check_tile_picture judges the mode the reader settled on and warns of pixels outside
 * whole tiles. Both build their refusal through tile_refusal.
 */
#include "cli/job_checks.h"

#include "core/console_lines.h"
#include "image/file_kind.h"
#include "tiles/tile_set.h"

namespace pixport {

namespace {

// Joins a count to the right noun: plural(1, "row", "rows") gives "1 row", plural(3, ...) gives "3
// rows".
std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void check_raw_input(const RunSettings& settings, const CommandLineFacts& facts,
                     std::span<const std::uint8_t> payload, const std::string& input_name,
                     std::FILE* console, std::FILE* warnings) {
    if (settings.pixel_mode != PixelMode::raw || settings.raw32_mode) return;
    const FileStart f = identify_file_start(payload);
    const char* kind = image_kind_name(f);
    if (kind == nullptr) return;
    std::fflush(console);
    // A known image kind with no reader gets only the line naming the input and its kind, with no
    // option to suggest.
    if (f.kind != FileKind::readable) {
        std::fprintf(warnings, kLineRawOtherImage, input_name.c_str(), kind);
        return;
    }
    const char* mode = f.facts.convert_option;  // none: automatic mode reads it
    if (facts.name_asks_image) {
        // The name asked for automatic mode; -m8, which leaves no mode, cleared it.
        std::fprintf(warnings, kLineRawImageModeCleared, input_name.c_str(), kind,
                     mode != nullptr ? mode : "-b8");
        return;
    }
    // With a convert option X and the reader's first suffix S, the advice reads "write X to
    // convert it, or name it .S"; without an option, only the renaming.
    std::string how;
    if (mode != nullptr) how = std::string("write ") + mode + " to convert it, or ";
    how += std::string("name it .") + f.reader->suffixes[0];
    std::fprintf(warnings, kLineRawImage, input_name.c_str(), kind, how.c_str());
}

// Adds the advice to convert to PNG only when the start names an image kind that no reader reads.
std::string not_an_image_reason(std::span<const std::uint8_t> file) {
    std::string words = describe_file_start(file);
    const FileStart start = identify_file_start(file);
    if (start.kind != FileKind::readable && image_kind_name(start) != nullptr) {
        words += "; pixport reads BMP, PNG, JPEG and GIF images: convert it to PNG first";
    }
    return words;
}

void check_dither(const RunSettings& settings, const ImageResult& image, std::FILE* console,
                  std::FILE* warnings) {
    if (!settings.dither) return;
    // The ordered dither acts where RGB565 and RGB332 drop a channel's low bits; with -B32 as
    // well the pixel mode's pass runs before the rows are kept as 32-bit ones.
    const PixelMode mode = image.pixel_mode;
    // Whether the pixel mode's own pass drops low bits: an RGB565 mode, or -b8 with rgb332 set.
    // This matters only when -B32 keeps the rows at 32 bits.
    const bool converts = gives_rgb565(mode) || (mode == PixelMode::bits8 && settings.rgb332);
    if (image.layout == PixelLayout::rgb565 || image.layout == PixelLayout::rgb332 ||
        (settings.raw32_mode && converts)) {
        return;
    }
    const char* layout = "pixels as the file stores them";
    switch (image.layout) {
        case PixelLayout::raw: layout = "raw bytes"; break;
        case PixelLayout::nibbles: layout = "4-bit indices"; break;
        case PixelLayout::indices8: layout = "8-bit indices"; break;
        case PixelLayout::bgrx32:
        case PixelLayout::bgra32: layout = "32-bit pixels kept as they are (-B32)"; break;
        case PixelLayout::colour:
        case PixelLayout::rgb332:
        case PixelLayout::rgb565:
        case PixelLayout::stored: break;
    }
    std::fflush(console);
    std::fprintf(warnings, kLineDitherNoEffect, layout);
}

namespace {

// -7 for the 128-tile map form, -m8 for any other tile form.
std::string tile_option(const RunSettings& settings) {
    return settings.tile_form == TileForm::map_128 ? "-7" : "-m8";
}

// The refusal of a tile job, with the order that works. -b8 reads one byte a pixel: right for
// a PNG and an 8-bit BMP (and for what is no image at all); another BMP must be made one first.
Failure tile_refusal(const std::string& tiles, const std::string& cause, bool reads_as_indices,
                     const std::string& name, const char* after) {
    // For tiles "-m8", name "'a.bmp'" and input that does not read as indices, the fix is "save
    // 'a.bmp' as an 8-bit BMP or a PNG, then write -b8 -m8", followed by `after`.
    std::string fix = "write -b8 " + tiles;
    if (!reads_as_indices) fix = "save " + name + " as an 8-bit BMP or a PNG, then " + fix;
    Failure f;
    f.kind = FailureKind::tile_picture;
    f.detail = cause + ": " + fix + after;
    return f;
}

}  // namespace

Failure check_tile_settings(const RunSettings& settings, const CommandLineFacts& facts,
                            std::span<const std::uint8_t> file, const std::string& input_name) {
    const PixelMode mode = settings.pixel_mode;
    // Automatic mode waits for the picture's bit count.
    if ((mode == PixelMode::bits8 || mode == PixelMode::automatic) && !settings.raw32_mode) {
        return {};
    }
    const std::string tiles = tile_option(settings);
    const std::string name = "'" + input_name + "'";
    const FileStart start = identify_file_start(file);
    // A file of no readable format counts as indices, since -b8 takes its bytes one a pixel; a
    // readable one counts only when its facts say -b8 gives indices.
    const bool indices = start.kind != FileKind::readable || start.facts.b8_gives_indices;
    // Refusals are tried in order: -B32, then raw mode with a cleared option, then raw mode
    // clearing the name's image mode, then plain raw, then -b4, and last any other mode, named by
    // its bit count.
    if (settings.raw32_mode) {
        return tile_refusal(tiles, "-B32 keeps 32-bit pixels", indices, name, " without -B32");
    }
    if (mode == PixelMode::raw && !facts.cleared_mode.empty()) {
        return tile_refusal(tiles,
                            "-m8 clears the pixel mode that " + facts.cleared_mode +
                                " to its right sets (options apply from the last back)",
                            indices, name, "");
    }
    if (mode == PixelMode::raw && facts.name_asks_image) {
        return tile_refusal(tiles, "-m8 clears the automatic image mode of " + name, indices, name,
                            "");
    }
    if (mode == PixelMode::raw) {
        return tile_refusal(tiles, name + " is read as raw bytes", indices, name,
                            " to read it as an 8-bit BMP or PNG");
    }
    if (mode == PixelMode::bits4)
        return tile_refusal(tiles, "-b4 packs two pixels a byte", indices, name, "");
    return tile_refusal(
        tiles, "-b" + std::to_string(pixel_mode_bits(mode)) + " reduces the picture to RGB565",
        indices, name, "");
}

Failure check_tile_picture(const RunSettings& settings, const ImageResult& image,
                           bool b8_gives_indices, const std::string& input_name, std::FILE* console,
                           std::FILE* warnings) {
    const std::string name = "'" + input_name + "'";
    const Picture& picture = image.picture;
    // The reader has set the pixel mode in effect; a BMP's pixels are not converted yet.
    const PixelMode mode = image.pixel_mode;
    // The cause is chosen from the mode the reader settled on, not from the settings; only 8-bit
    // indices without -B32 pass.
    if (mode != PixelMode::bits8 || settings.raw32_mode) {
        // What automatic mode made of the picture's bit count.
        const bool indices = b8_gives_indices;
        std::string cause;
        if (mode == PixelMode::bits4) {
            cause = name + " has 4-bit pixels, packed two a byte";
        } else if (gives_rgb565(mode)) {
            cause = name + " is a colour image, reduced to RGB565";
        } else {
            cause = name + " is a " + std::to_string(picture.bits_per_pixel) +
                    "-bit BMP, kept as stored";
        }
        return tile_refusal(tile_option(settings), cause, indices, name, "");
    }
    // Pixels past the last whole tile on each axis; zero on both means the picture divides into
    // tiles exactly.
    const std::int32_t columns = picture.width % kTileWidth;
    const std::int32_t rows = picture.height % kTileHeight;
    if (columns == 0 && rows == 0) return {};
    std::fflush(console);
    // A picture smaller than one tile on either axis gets its own warning and is still accepted.
    if (picture.width < kTileWidth || picture.height < kTileHeight) {
        std::fprintf(warnings, kLineNoWholeTile, input_name.c_str(), picture.width, picture.height);
        return {};
    }
    // Three leftover columns and one leftover row give "3 columns and 1 row"; when only one axis
    // has leftovers, only its part appears.
    std::string left;
    if (columns != 0) left = plural(columns, "column", "columns");
    if (columns != 0 && rows != 0) left += " and ";
    if (rows != 0) left += plural(rows, "row", "rows");
    std::fprintf(warnings, kLinePixelsInNoTile, input_name.c_str(), picture.width, picture.height,
                 left.c_str());
    return {};
}

}  // namespace pixport
