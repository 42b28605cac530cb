#include "cli/colour_job.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/input_file.h"
#include "convert/pixels.h"
#include "core/console_lines.h"
#include "core/failure.h"
#include "quantize/quantize.h"

namespace pixport {

namespace {

constexpr std::uint32_t kLeastColours = 2;
constexpr std::uint32_t kMostColours = 256;
constexpr std::uint32_t kMostColours4 = 16;
// A palette file is read whole; no palette form comes near this.
constexpr std::uintmax_t kLargestPaletteFile = std::uintmax_t{1} << 28;

bool image_job(const RunSettings& s) { return s.pixel_mode != PixelMode::raw || s.raw32_mode; }

// What a job whose output is colours writes, for the line that refuses an index option;
// nullptr when the job writes indices (or its mode waits for the picture).
const char* colour_output_of(const RunSettings& s) {
    if (s.raw32_mode) return "-B32 (32-bit pixels)";
    if (s.rgb332 && (s.pixel_mode == PixelMode::bits8 || s.pixel_mode == PixelMode::automatic))
        return "-332 (RGB332 colours)";
    if (s.pixel_mode == PixelMode::bits24) return "-b24 (RGB565 colours)";
    if (s.pixel_mode == PixelMode::bits32) return "-b32 (RGB565 colours)";
    return nullptr;
}

// A decimal number of 1 to 3 digits, or false.
bool parse_decimal(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = 10 * value + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

// A hexadecimal number of 1 to 8 digits, or false.
bool parse_hex(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = 16 * value + d;
    }
    return true;
}

// The largest --transparent value of a mode, and what the value is there; 0 when the mode
// has no place for one (or waits for the picture, `known` false).
std::uint32_t transparent_limit(const RunSettings& s, const char*& what) {
    switch (s.pixel_mode) {
        case PixelMode::bits4: what = "-b4 indices"; return 0xF;
        case PixelMode::bits8: what = s.rgb332 ? "RGB332 bytes" : "-b8 indices"; return 0xFF;
        case PixelMode::bits24:
        case PixelMode::bits32: what = "RGB565 values"; return 0xFFFF;
        case PixelMode::raw:
        case PixelMode::automatic:
        case PixelMode::stored: break;
    }
    what = "this job's pixels";
    return 0;
}

// A refusal: printed with its reason line; false.
bool refuse(std::FILE* out, std::FILE* err, const Failure& failure) {
    print_failure(out, err, failure);
    return false;
}

Failure option_failure(FailureKind kind, const std::string& name, std::string detail = {}) {
    Failure f = failure_of(kind, name);
    f.detail = std::move(detail);
    return f;
}

bool check_transparent_range(const CommandLine& cmd, const RunSettings& s, std::FILE* out,
                             std::FILE* err) {
    if (s.transparent < 0) return true;
    const char* what = "";
    const std::uint32_t limit = transparent_limit(s, what);
    if (limit == 0) {
        return refuse(out, err,
                      option_failure(FailureKind::transparent_not_applicable, "",
                                     s.pixel_mode == PixelMode::raw
                                         ? "a raw input"
                                         : "a picture whose pixels are kept as stored"));
    }
    if (static_cast<std::uint32_t>(s.transparent) > limit) {
        Failure f =
            option_failure(FailureKind::transparent_out_of_range, cmd.transparent_text, what);
        f.numbers[0] = limit;
        return refuse(out, err, f);
    }
    return true;
}

bool check_colours_limit(const CommandLine& cmd, const RunSettings& s, std::FILE* out,
                         std::FILE* err) {
    if (s.colours > kMostColours4 && s.pixel_mode == PixelMode::bits4) {
        return refuse(out, err, option_failure(FailureKind::colours_over_b4, cmd.colours_text));
    }
    return true;
}

bool load_palette_file(const std::string& name, PaletteColours& palette, std::FILE* out,
                       std::FILE* err) {
    std::uintmax_t size = 0;
    long error = 0;
    std::FILE* f = open_input(name, size, error);
    if (f == nullptr) {
        Failure failure = failure_of(FailureKind::cant_load, name);
        if (error == kIsFolder) {
            failure.reason = "a folder, not a file";
        } else if (error == kNotRegularFile) {
            failure.reason = "not a regular file";
        } else {
            failure.code = error;
        }
        return refuse(out, err, failure);
    }
    std::vector<std::uint8_t> bytes;
    bool read = size <= kLargestPaletteFile;
    if (read) {
        try {
            bytes.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            read = false;
        }
    }
    if (read && size != 0) read = read_input(f, bytes.data(), bytes.size(), error) == bytes.size();
    std::fclose(f);
    if (!read) return refuse(out, err, failure_of(FailureKind::cant_load, name, error));
    Failure failure = failure_of(FailureKind::not_a_palette_file, name);
    if (!read_palette_file(bytes, palette, failure.reason)) return refuse(out, err, failure);
    return true;
}

// The palette entries a job uses: a 1024-byte palette file gives -b4 its first 16.
std::uint32_t palette_entries(const PaletteColours& palette, const RunSettings& s) {
    if (s.pixel_mode == PixelMode::bits4 && palette.form == PaletteForm::table_1024)
        return kMostColours4;
    return palette.count;
}

void put_table(const Palette& palette, std::uint8_t (&table)[1024]) {
    std::memset(table, 0, sizeof table);
    for (std::uint32_t i = 0; i < palette.count && i < 256; ++i) {
        table[4 * i] = palette.entries[i].b;
        table[4 * i + 1] = palette.entries[i].g;
        table[4 * i + 2] = palette.entries[i].r;
    }
}

// Distinct colours among the entries an indexed picture's opaque pixels use, and the highest
// index any pixel uses.
std::uint32_t distinct_used_colours(const std::uint8_t* indices, std::size_t count,
                                    const Picture& picture, bool keyed, unsigned& highest) {
    bool used[256] = {};
    for (std::size_t i = 0; i < count; ++i) used[indices[i]] = true;
    highest = 0;
    for (unsigned k = 0; k < 256; ++k) {
        if (used[k]) highest = k;
    }
    std::vector<std::uint32_t> colours;
    for (unsigned k = 0; k < 256; ++k) {
        if (!used[k] || (keyed && picture.transparent_entry[k])) continue;
        const std::uint8_t* e = picture.colour_table + 4 * k;
        colours.push_back(e[0] | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16);
    }
    std::sort(colours.begin(), colours.end());
    return static_cast<std::uint32_t>(std::unique(colours.begin(), colours.end()) -
                                      colours.begin());
}

// Palette entries the opaque pixels use: every index but the reserved one.
std::uint32_t entries_used(const std::uint8_t* indices, std::size_t count, int reserved) {
    bool used[256] = {};
    for (std::size_t i = 0; i < count; ++i) used[indices[i]] = true;
    if (reserved >= 0 && reserved < 256) used[reserved] = false;
    return static_cast<std::uint32_t>(std::count(std::begin(used), std::end(used), true));
}

// --dither's kind: the ordered one keeps a tile job's flat areas in repeating tiles.
DitherKind dither_kind_of(const RunSettings& s) {
    switch (s.dither_kind) {
        case DitherChoice::diffusion: return DitherKind::diffusion;
        case DitherChoice::ordered: return DitherKind::ordered;
        case DitherChoice::automatic: break;
    }
    return s.tile_form != TileForm::none ? DitherKind::ordered : DitherKind::diffusion;
}

std::uint32_t dither_strength_of(const RunSettings& s) {
    return s.dither_strength < 0 ? kDefaultDitherStrength
                                 : static_cast<std::uint32_t>(s.dither_strength);
}

void warn_dither_unused(const RunSettings& s, std::FILE* err) {
    if (s.dither) {
        std::fputs(kLineDitherUnused, err);
    }
}

}  // namespace

bool prepare_colour_options(CommandLine& cmd, PaletteColours& palette, std::FILE* out,
                            std::FILE* err) {
    RunSettings& s = cmd.settings;
    const bool colours = !cmd.colours_text.empty();
    const bool fixed = !cmd.palette_name.empty();
    const bool keyed = !cmd.transparent_text.empty();
    if (colours) {
        std::uint32_t n = 0;
        if (!parse_decimal(cmd.colours_text, n) || n < kLeastColours || n > kMostColours) {
            return refuse(out, err,
                          option_failure(FailureKind::colours_out_of_range, cmd.colours_text));
        }
        s.colours = n;
    }
    if (!cmd.dither_strength_text.empty()) {
        std::uint32_t n = 0;
        if (!parse_decimal(cmd.dither_strength_text, n) || n > kMostDitherStrength) {
            return refuse(out, err,
                          option_failure(FailureKind::dither_strength_out_of_range,
                                         cmd.dither_strength_text));
        }
        s.dither_strength = static_cast<std::int32_t>(n);
    }
    if (keyed) {
        std::uint32_t v = 0;
        if (!parse_hex(cmd.transparent_text, v)) {
            return refuse(out, err,
                          option_failure(FailureKind::transparent_not_hex, cmd.transparent_text));
        }
        s.transparent = static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
    }
    if (colours && fixed) {
        return refuse(out, err, option_failure(FailureKind::palette_with_colours, ""));
    }
    const char* colour_output = colour_output_of(s);
    if (colours || fixed) {
        const char* option = colours ? "--colors" : "--palette";
        if (colour_output != nullptr) {
            return refuse(
                out, err,
                option_failure(FailureKind::index_option_not_indices, option, colour_output));
        }
        if (!image_job(s)) {
            return refuse(out, err,
                          option_failure(FailureKind::index_option_not_indices, option,
                                         "a raw input (name it .png or .bmp, or write -b8)"));
        }
    }
    if (keyed && s.raw32_mode) {
        return refuse(out, err, option_failure(FailureKind::transparent_with_raw32, ""));
    }
    // In automatic mode a fixed palette asks for indices: -b8.
    if (fixed && s.pixel_mode == PixelMode::automatic) s.pixel_mode = PixelMode::bits8;
    if (s.pixel_mode != PixelMode::automatic &&
        (!check_colours_limit(cmd, s, out, err) || !check_transparent_range(cmd, s, out, err))) {
        return false;
    }
    if (fixed) {
        if (!load_palette_file(cmd.palette_name, palette, out, err)) return false;
        if (s.pixel_mode == PixelMode::bits4 && palette_entries(palette, s) > kMostColours4) {
            Failure f = failure_of(FailureKind::palette_over_b4, cmd.palette_name);
            f.numbers[0] = palette.count;
            return refuse(out, err, f);
        }
        s.fixed_palette = true;
    }
    return true;
}

bool check_colour_output(const CommandLine& cmd, const ImageResult& image, std::FILE* out,
                         std::FILE* err) {
    // The settings with the mode the picture gave in automatic mode.
    RunSettings s = cmd.settings;
    s.pixel_mode = image.pixel_mode;
    if (s.colours != 0 && (!gives_indices(s.pixel_mode) || s.rgb332)) {
        return refuse(out, err,
                      option_failure(FailureKind::index_option_not_indices, "--colors",
                                     gives_rgb565(s.pixel_mode)
                                         ? "RGB565 colours, which automatic mode makes of this "
                                           "picture (write -b8 or -b4)"
                                         : "the stored pixels automatic mode keeps of this "
                                           "picture (write -b8 or -b4)"));
    }
    return check_colours_limit(cmd, s, out, err) && check_transparent_range(cmd, s, out, err);
}

bool reads_unpacked_indices(const RunSettings& s) {
    return s.pixel_mode == PixelMode::bits4 &&
           (s.colours != 0 || s.fixed_palette || s.transparent >= 0);
}

bool run_colour_stage(const CommandLine& cmd, const PaletteColours& fixed, bool unpacked,
                      ImageBuffer& buf, ImageResult& image, std::FILE* out, std::FILE* err) {
    const RunSettings& s = cmd.settings;
    Picture& picture = image.picture;
    std::uint32_t& len = image.len;
    bool& palette_file = image.palette_file;
    const PixelMode mode = image.pixel_mode;
    const bool colour = image.layout == PixelLayout::colour;
    if (!gives_indices(mode) || s.raw32_mode) {
        palette_file = mode == PixelMode::bits8;
        return true;
    }
    // A palette pixport made is written, -b4 included; RGB332 bytes of a colour picture have none.
    palette_file = colour ? !(mode == PixelMode::bits8 && s.rgb332)
                          : mode == PixelMode::bits8 || s.colours != 0 || s.fixed_palette;

    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const std::size_t n = w * h;
    std::uint8_t* const data = buf.data + picture.pixel_offset;
    const std::size_t available = buf.capacity - picture.pixel_offset;
    unsigned bytes = picture.colour_bytes;
    const auto too_large = [&] {
        Failure f = failure_of(FailureKind::colour_memory, "");
        f.numbers[0] = static_cast<std::int64_t>(w);
        f.numbers[1] = static_cast<std::int64_t>(h);
        return refuse(out, err, f);
    };

    if (!colour) {
        // Indices of the file's own palette: they change only for --palette, for more colours
        // than --colors allows, or for --transparent on entries with transparency.
        if (s.rgb332) return true;  // the reader applied --transparent to the bytes
        bool keyed = false;
        if (s.transparent >= 0) {
            keyed = std::any_of(std::begin(picture.transparent_entry),
                                std::end(picture.transparent_entry), [](bool t) { return t; });
        }
        const auto keep_indices = [&] {
            warn_dither_unused(s, err);
            if (mode == PixelMode::bits4 && unpacked) {
                pack_nibbles(data, n, n);
                len = static_cast<std::uint32_t>((n + 1) / 2);
                image.layout = PixelLayout::nibbles;
            }
            return true;
        };
        if (!s.fixed_palette && s.colours == 0 && !keyed) return keep_indices();
        if (n > available) return too_large();
        if (mode == PixelMode::bits4 && !unpacked) unpack_nibbles(data, n);
        // With --colors the picture keeps its indices while its colours fit N and, for -b4,
        // its indices fit 4 bits; otherwise it is numbered anew (or reduced) by colour.
        bool through_colours = s.fixed_palette;
        if (!through_colours && s.colours != 0) {
            unsigned highest = 0;
            const std::uint32_t opaque = distinct_used_colours(data, n, picture, keyed, highest);
            through_colours = opaque + (keyed ? 1u : 0u) > s.colours ||
                              (mode == PixelMode::bits4 && highest >= kMostColours4);
        }
        if (!through_colours) {
            if (keyed) {
                const auto value = static_cast<std::uint8_t>(s.transparent);
                for (std::size_t i = 0; i < n; ++i) {
                    if (picture.transparent_entry[data[i]]) data[i] = value;
                }
            }
            if (mode == PixelMode::bits4 && !unpacked) pack_nibbles(data, n, n);
            return keep_indices();
        }
        bytes = keyed ? 4 : 3;
        if (std::uint64_t{bytes} * n > available) return too_large();
        expand_indices(data, n, bytes, picture.colour_table, picture.transparent_entry);
    }

    if (mode == PixelMode::bits8 && s.rgb332) {
        // Each pixel's own colour as RGB332: the bytes are colours, no palette is made.
        rgb_to_rgb332(data, n, w, bytes, s.dither, s.transparent);
        len = static_cast<std::uint32_t>(n);
        image.layout = PixelLayout::rgb332;
        return true;
    }

    const ColourPixels pixels{data, available, static_cast<std::uint32_t>(w),
                              static_cast<std::uint32_t>(h), bytes};
    const int reserved = s.transparent >= 0 ? s.transparent : kNoReservedIndex;
    Palette palette;
    QuantizeStatus status;
    if (s.fixed_palette) {
        palette.count = palette_entries(fixed, s);
        for (std::uint32_t i = 0; i < palette.count; ++i) {
            const std::uint8_t* e = fixed.colour_table + 4 * i;
            palette.entries[i] = {e[2], e[1], e[0]};
        }
        MapResult result;
        status =
            map_to_palette(pixels, palette,
                           {s.dither, reserved, dither_kind_of(s), dither_strength_of(s)}, result);
        if (status == QuantizeStatus::ok) {
            std::fprintf(out, kLinePaletteMapped, cmd.palette_name.c_str(), palette.count,
                         static_cast<unsigned long long>(result.inexact_pixels));
            // The palette file holds FILE's entries, the one at a reserved index included.
            std::memset(picture.colour_table, 0, sizeof picture.colour_table);
            std::memcpy(picture.colour_table, fixed.colour_table, 4 * std::size_t{palette.count});
            for (std::uint32_t i = 0; i < palette.count; ++i) picture.colour_table[4 * i + 3] = 0;
        }
    } else {
        ReduceRequest request;
        request.max_colours = s.colours != 0             ? s.colours
                              : mode == PixelMode::bits8 ? kMostColours
                                                         : kMostColours4;
        request.dither = s.dither;
        request.dither_kind = dither_kind_of(s);
        request.dither_strength = dither_strength_of(s);
        request.reserved_index = reserved;
        ReduceResult result;
        status = reduce_colours(pixels, request, palette, result);
        if (status == QuantizeStatus::ok) {
            if (result.reduced) {
                const std::uint32_t used = entries_used(data, n, reserved);
                std::fprintf(out, kLineReduced, result.distinct_colours, used);
                image.colours_before = result.distinct_colours;
                image.colours_after = used;
            } else {
                warn_dither_unused(s, err);
            }
            put_table(palette, picture.colour_table);
        }
    }
    if (status != QuantizeStatus::ok) return too_large();
    picture.colour_bytes = 0;
    picture.colour_count = palette.count;
    if (mode == PixelMode::bits4) {
        pack_nibbles(data, n, n);
        len = static_cast<std::uint32_t>((n + 1) / 2);
        image.layout = PixelLayout::nibbles;
    } else {
        len = static_cast<std::uint32_t>(n);
        image.layout = PixelLayout::indices8;
    }
    return true;
}

}  // namespace pixport
