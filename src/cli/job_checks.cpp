#include "cli/job_checks.h"

#include <array>
#include <vector>

#include "cli/command_line.h"
#include "core/console_lines.h"
#include "image/file_kind.h"
#include "tiles/tile_set.h"

namespace pixport {

namespace {

// The settings a single-dash option can set, as numbers, and what each is in words.
constexpr std::size_t kFields = 15;
constexpr std::array<const char*, kFields> kFieldWords = {
    "the load address",      "the skip",        "the chop",
    "the COM port",          "the upload",      "the baud rate",
    "binary or text output", "the pixel mode",  "the 32-bit pixels of -B32",
    "the map file output",   "the 128x128 map", "RGB332",
    "tile sharing",          "the key wait",    "the serial device"};
constexpr std::size_t kPixelMode = 7;
constexpr std::size_t kRaw32 = 8;
constexpr std::size_t kMapFile = 9;
constexpr std::size_t kMap128 = 10;

using FieldValues = std::array<std::string, kFields>;

FieldValues values_of(const RunSettings& s) {
    const std::uint64_t n[] = {s.address,
                               s.skip,
                               s.chop,
                               static_cast<std::uint32_t>(s.port_number),
                               s.open_port,
                               s.baud_rate,
                               static_cast<std::uint64_t>(s.output_form),
                               static_cast<std::uint64_t>(s.pixel_mode),
                               s.raw32_mode,
                               0,  // the tile outputs: see effect_of
                               0,
                               s.rgb332,
                               s.dedup_tiles,
                               s.wait_key};
    FieldValues v;
    for (std::size_t i = 0; i + 1 < kFields; ++i) v[i] = std::to_string(n[i]);
    v[kFields - 1] = s.port_path;
    return v;
}

// What one option sets: it is applied to two settings that differ in every field, and a field
// it sets comes out the same in both. No option reads a field, so nothing else can.
struct Effect {
    std::array<bool, kFields> sets{};
    FieldValues value;
    bool any = false;
};

Effect effect_of(const char* option) {
    RunSettings a;
    a.address = a.skip = a.chop = a.baud_rate = 0;
    a.pixel_mode = PixelMode::raw;
    a.output_form = OutputForm::hex_text;
    a.tile_form = TileForm::none;  // the tile outputs: see below
    a.port_number = 0;
    a.open_port = a.raw32_mode = false;
    a.rgb332 = a.dedup_tiles = a.wait_key = false;
    RunSettings b;
    b.address = b.skip = b.chop = b.baud_rate = 0xFFFFFFFFu;
    b.pixel_mode = PixelMode::stored;
    b.output_form = OutputForm::binary;
    b.tile_form = TileForm::none;
    b.port_number = -1;
    b.open_port = b.raw32_mode = true;
    b.rgb332 = b.dedup_tiles = b.wait_key = true;
    b.port_path = "\x01";
    apply_single_dash_option(option, a);
    apply_single_dash_option(option, b);
    Effect e;
    const FieldValues va = values_of(a);
    const FieldValues vb = values_of(b);
    for (std::size_t f = 0; f < kFields; ++f) {
        e.sets[f] = va[f] == vb[f] && f != kMapFile && f != kMap128;
    }
    // -7 chooses the 128x128 map and -m8 the map file, each of its own: -7 wins wherever it
    // is written, so neither takes the other's choice away.
    const bool m8 = option[0] == '-' && option[1] == 'm' && option[2] == '8';
    e.sets[kMapFile] = m8;
    e.sets[kMap128] = option[0] == '-' && option[1] == '7';
    for (std::size_t f = 0; f < kFields; ++f) e.any = e.any || e.sets[f];
    e.value = va;
    return e;
}

bool is_pixel_mode_option(const char* a) {
    if (a[0] != '-' || a[1] != 'b') return false;
    return a[2] == '4' || a[2] == '8' || (a[2] == '2' && a[3] == '4') ||
           (a[2] == '3' && a[3] == '2');
}

std::string pixel_mode_option_name(const char* a) {
    return a[2] == '4' ? "-b4" : a[2] == '8' ? "-b8" : a[2] == '2' ? "-b24" : "-b32";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

CommandLineFacts check_single_dash_options(int argc, const char* const* argv,
                                           const RunSettings& settings, std::FILE* warnings) {
    CommandLineFacts facts;
    // The name alone, without options: whether it asks for automatic image mode.
    if (argc >= 3) {
        const char* names[] = {argv[0], argv[1], argv[2]};
        CommandLine bare;
        parse_command_line(3, names, bare);
        facts.name_asks_image = bare.settings.pixel_mode == PixelMode::automatic;
    }

    std::vector<Effect> effects;
    for (int i = 3; i < argc; ++i) effects.push_back(effect_of(argv[i]));
    const FieldValues final_value = values_of(settings);

    for (int i = 3; i < argc; ++i) {
        const Effect& e = effects[static_cast<std::size_t>(i - 3)];
        if (!e.any) continue;
        // For each field it sets, the leftmost option that sets it gives the field its value.
        std::vector<int> by;
        std::vector<std::size_t> lost;
        bool overwritten = true;
        for (std::size_t f = 0; f < kFields && overwritten; ++f) {
            if (!e.sets[f]) continue;
            int leftmost = -1;
            for (int j = 3; j < i && leftmost < 0; ++j) {
                if (effects[static_cast<std::size_t>(j - 3)].sets[f]) leftmost = j;
            }
            if (leftmost < 0) {
                overwritten = false;
            } else if (e.value[f] != final_value[f]) {
                lost.push_back(f);
                bool named = false;
                for (int k : by) named = named || k == leftmost;
                if (!named) by.push_back(leftmost);
            }
        }
        // An option written twice over with the same value loses nothing: no warning.
        if (!overwritten || lost.empty()) continue;
        std::string what;
        if (by.size() == 1) {
            // -m8 and -B32 clear the pixel mode, and -m8 the 32-bit pixels of -B32.
            bool clears = true;
            for (std::size_t f : lost) {
                clears = clears && (f == kPixelMode || f == kRaw32) && final_value[f] == "0";
            }
            what = std::string(argv[by[0]]) + " to its left " + (clears ? "clears " : "sets ");
            for (std::size_t k = 0; k < lost.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == lost.size() ? " and " : ", ");
                what += kFieldWords[lost[k]];
            }
        } else {
            for (std::size_t k = 0; k < by.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == by.size() ? " and " : ", ");
                what += argv[by[k]];
            }
            what += " to its left set all it sets";
        }
        std::fprintf(warnings, kLineOptionDoesNothing, argv[i], what.c_str());
    }

    // A pixel mode set to the right of an -m8 that clears it again.
    if (settings.pixel_mode == PixelMode::raw && !settings.raw32_mode) {
        int m8 = -1;
        for (int i = 3; i < argc && m8 < 0; ++i) {
            if (argv[i][0] == '-' && argv[i][1] == 'm' && argv[i][2] == '8') m8 = i;
        }
        for (int i = m8 < 0 ? argc : m8 + 1; i < argc && facts.cleared_mode.empty(); ++i) {
            if (is_pixel_mode_option(argv[i])) facts.cleared_mode = pixel_mode_option_name(argv[i]);
        }
    }
    return facts;
}

void check_raw_input(const RunSettings& settings, const CommandLineFacts& facts,
                     std::span<const std::uint8_t> payload, const std::string& input_name,
                     std::FILE* console, std::FILE* warnings) {
    if (settings.pixel_mode != PixelMode::raw || settings.raw32_mode) return;
    const FileStart f = identify_file_start(payload);
    const char* kind = image_kind_name(f);
    if (kind == nullptr) return;
    std::fflush(console);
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
    std::string how;
    if (mode != nullptr) how = std::string("write ") + mode + " to convert it, or ";
    how += std::string("name it .") + f.reader->suffixes[0];
    std::fprintf(warnings, kLineRawImage, input_name.c_str(), kind, how.c_str());
}

std::string not_an_image_reason(std::span<const std::uint8_t> file) {
    std::string words = describe_file_start(file);
    const FileStart start = identify_file_start(file);
    if (start.kind != FileKind::readable && image_kind_name(start) != nullptr) {
        words += "; pixport reads BMP and PNG images: convert it to PNG first";
    }
    return words;
}

void check_dither(const RunSettings& settings, const ImageResult& image, std::FILE* console,
                  std::FILE* warnings) {
    if (!settings.dither) return;
    // The ordered dither acts where RGB565 and RGB332 drop a channel's low bits; with -B32 as
    // well the pixel mode's pass runs before the rows are kept as 32-bit ones.
    const PixelMode mode = image.pixel_mode;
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

std::string tile_option(const RunSettings& settings) {
    return settings.tile_form == TileForm::map_128 ? "-7" : "-m8";
}

// The refusal of a tile job, with the order that works. -b8 reads one byte a pixel: right for
// a PNG and an 8-bit BMP (and for what is no image at all); another BMP must be made one first.
Failure tile_refusal(const std::string& tiles, const std::string& cause, bool reads_as_indices,
                     const std::string& name, const char* after) {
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
    const bool indices = start.kind != FileKind::readable || start.facts.b8_gives_indices;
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
    const std::int32_t columns = picture.width % kTileWidth;
    const std::int32_t rows = picture.height % kTileHeight;
    if (columns == 0 && rows == 0) return {};
    std::fflush(console);
    if (picture.width < kTileWidth || picture.height < kTileHeight) {
        std::fprintf(warnings, kLineNoWholeTile, input_name.c_str(), picture.width, picture.height);
        return {};
    }
    std::string left;
    if (columns != 0) left = plural(columns, "column", "columns");
    if (columns != 0 && rows != 0) left += " and ";
    if (rows != 0) left += plural(rows, "row", "rows");
    std::fprintf(warnings, kLinePixelsInNoTile, input_name.c_str(), picture.width, picture.height,
                 left.c_str());
    return {};
}

}  // namespace pixport
