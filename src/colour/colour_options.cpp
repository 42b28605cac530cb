// The colour options: their values read, and the jobs they cannot serve refused, before the
// job starts and, where the mode waits for the picture, once it is read.
#include <algorithm>

#include "colour/colour.h"
#include "colour/colour_parts.h"
#include "quantize/quantize.h"

namespace pixport {

namespace {

// True for a picture job: any mode but raw, or raw with -B32.
bool image_job(const RunSettings& s) { return s.pixel_mode != PixelMode::raw || s.raw32_mode; }

// What a job whose output is colours writes, for the line that refuses an index option;
// nullptr when the job writes indices (or its mode waits for the picture).
const char* colour_output_of(const RunSettings& s) {
    // -B32 is tested first, as it writes colours whatever the pixel mode says.
    if (s.raw32_mode) return "-B32 (32-bit pixels)";
    // -332 makes colours only with -b8 or automatic mode; with -b4 the job still writes indices.
    if (s.rgb332 && (s.pixel_mode == PixelMode::bits8 || s.pixel_mode == PixelMode::automatic)) {
        return "-332 (RGB332 colours)";
    }
    if (s.pixel_mode == PixelMode::bits24) return "-b24 (RGB565 colours)";
    if (s.pixel_mode == PixelMode::bits32) return "-b32 (RGB565 colours)";
    return nullptr;
}

// A decimal number of 1 to 3 digits, or false.
bool parse_decimal(std::string_view text, std::uint32_t& value) {
    // Three digits keep the value below 1000, so it cannot overflow; e.g. "256" gives 2*100 + 5*10
    // + 6.
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = 10 * value + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

// A hexadecimal number of 1 to 8 digits, or false.
bool parse_hex(std::string_view text, std::uint32_t& value) {
    // Eight digits fit 32 bits, so the value cannot overflow; e.g. "1F" gives 1*16 + 15 = 31.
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
// has no place for one (or waits for the picture).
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
    // Raw, automatic and stored modes land here, and the 0 makes check_transparent_range refuse
    // the option.
    what = "this job's pixels";
    return 0;
}

Failure option_failure(FailureKind kind, std::string_view name, std::string detail = {}) {
    Failure f = failure_of(kind, std::string(name));
    f.detail = std::move(detail);
    return f;
}

Failure check_transparent_range(const ColourOptionText& text, const RunSettings& s) {
    // A negative value means --transparent was not given, as parse_transparent_value never stores
    // one.
    if (s.transparent < 0) return {};
    const char* what = "";
    const std::uint32_t limit = transparent_limit(s, what);
    // The detail tells a raw input apart from any other mode without a limit, which is a picture
    // kept as stored.
    if (limit == 0) {
        return option_failure(FailureKind::transparent_not_applicable, "",
                              s.pixel_mode == PixelMode::raw
                                  ? "a raw input"
                                  : "a picture whose pixels are kept as stored");
    }
    // The refusal names the value as written and carries the limit; e.g. --transparent=1F with -b4
    // is over 0xF.
    if (static_cast<std::uint32_t>(s.transparent) > limit) {
        Failure f = option_failure(FailureKind::transparent_out_of_range, text.transparent, what);
        f.numbers[0] = limit;
        return f;
    }
    return {};
}

Failure check_colours_limit(const ColourOptionText& text, const RunSettings& s) {
    // Only -b4 narrows --colors below the parse range: more than 16 colours is refused there.
    if (s.colours > kMostColours4 && s.pixel_mode == PixelMode::bits4) {
        return option_failure(FailureKind::colours_over_b4, text.colours);
    }
    return {};
}

}  // namespace

Failure parse_colours_value(std::string_view text, std::uint32_t& colours) {
    std::uint32_t n = 0;
    // Malformed and out-of-range text give the same refusal; e.g. "1" and "300" fail, "2" and
    // "256" pass.
    if (!parse_decimal(text, n) || n < kLeastColours || n > kMostColours) {
        return option_failure(FailureKind::colours_out_of_range, text);
    }
    colours = n;
    return {};
}

Failure parse_transparent_value(std::string_view text, std::int32_t& value) {
    std::uint32_t v = 0;
    if (!parse_hex(text, v)) return option_failure(FailureKind::transparent_not_hex, text);
    // Values above 0x7FFFFFFF are clamped so they stay non-negative, since negative means unset;
    // any such value is over the limit of every mode.
    value = static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
    return {};
}

Failure read_colour_options(const ColourOptionText& text, RunSettings& s) {
    const bool colours = !text.colours.empty();
    const bool fixed = !text.palette.empty();
    const bool keyed = !text.transparent.empty();
    // Each value is parsed before any combination is checked, so a malformed value is refused
    // ahead of a conflict.
    if (colours) {
        Failure f = parse_colours_value(text.colours, s.colours);
        if (f.failed()) return f;
    }
    if (!text.dither_strength.empty()) {
        std::uint32_t n = 0;
        // The strength is decimal, up to three digits, from 0 to kMostDitherStrength.
        if (!parse_decimal(text.dither_strength, n) || n > kMostDitherStrength) {
            return option_failure(FailureKind::dither_strength_out_of_range, text.dither_strength);
        }
        s.dither_strength = static_cast<std::int32_t>(n);
    }
    if (keyed) {
        Failure f = parse_transparent_value(text.transparent, s.transparent);
        if (f.failed()) return f;
    }
    // --colors and --palette both decide the palette, so the pair is refused before any mode
    // check.
    if (colours && fixed) return option_failure(FailureKind::palette_with_colours, "");
    const char* colour_output = colour_output_of(s);
    if (colours || fixed) {
        const char* option = colours ? "--colors" : "--palette";
        // The refusal names the colour output, so -332 in automatic mode is refused here before
        // --palette could turn the mode into -b8.
        if (colour_output != nullptr) {
            return option_failure(FailureKind::index_option_not_indices, option, colour_output);
        }
        if (!image_job(s)) {
            return option_failure(FailureKind::index_option_not_indices, option,
                                  "a raw input (name it .png or .bmp, or write -b8)");
        }
    }
    // -B32 keeps its 32-bit pixels, so no value can be keyed on them.
    if (keyed && s.raw32_mode) return option_failure(FailureKind::transparent_with_raw32, "");
    // In automatic mode a fixed palette asks for indices: -b8.
    if (fixed && s.pixel_mode == PixelMode::automatic) s.pixel_mode = PixelMode::bits8;
    // While the mode is automatic, the limit and range checks wait for check_colour_output once
    // the picture chose the mode.
    if (s.pixel_mode != PixelMode::automatic) {
        Failure f = check_colours_limit(text, s);
        if (!f.failed()) f = check_transparent_range(text, s);
        // The -b4 colour limit is checked before the transparent range, and only the first refusal
        // is returned.
        return f;
    }
    return {};
}

std::uint32_t palette_entries(const PaletteColours& palette, const RunSettings& s) {
    // A 1024-byte table gives -b4 its first 16 entries whatever its count, so only a shorter
    // palette form can be refused as over 16.
    if (s.pixel_mode == PixelMode::bits4 && palette.form == PaletteForm::table_1024) {
        return kMostColours4;
    }
    return palette.count;
}

Failure check_palette_colours(const RunSettings& s, const PaletteColours& palette,
                              const std::string& palette_name) {
    if (s.pixel_mode == PixelMode::bits4 && palette_entries(palette, s) > kMostColours4) {
        Failure f = failure_of(FailureKind::palette_over_b4, palette_name);
        // The refusal reports the file's own count, not the entries the job maps onto.
        f.numbers[0] = palette.count;
        return f;
    }
    // Transparent pixels take the reserved index and opaque ones never do: a palette of one
    // colour at that index leaves them nothing.
    if (s.transparent == 0 && palette_entries(palette, s) == 1) {
        Failure f = failure_of(FailureKind::palette_only_transparent, palette_name);
        f.numbers[0] = s.transparent;
        return f;
    }
    return {};
}

Failure check_colour_output(const RunSettings& settings, const ColourOptionText& text,
                            PixelMode pixel_mode) {
    // The settings with the mode the picture gave in automatic mode.
    RunSettings s = settings;
    s.pixel_mode = pixel_mode;
    // --colors needs indices: a mode that gives none, or RGB332 bytes, refuses it, and the detail
    // says whether the picture made the mode give RGB565 colours or stored pixels.
    if (s.colours != 0 && (!gives_indices(s.pixel_mode) || s.rgb332)) {
        return option_failure(FailureKind::index_option_not_indices, "--colors",
                              gives_rgb565(s.pixel_mode)
                                  ? "RGB565 colours, which automatic mode makes of this "
                                    "picture (write -b8 or -b4)"
                                  : "the stored pixels automatic mode keeps of this "
                                    "picture (write -b8 or -b4)");
    }
    // Then the -b4 limit and the transparent range that read_colour_options skipped while the mode
    // was automatic.
    Failure f = check_colours_limit(text, s);
    if (!f.failed()) f = check_transparent_range(text, s);
    return f;
}

bool reads_unpacked_indices(const RunSettings& s) {
    // Only a -b4 job is read one index a byte, and only when a colour count, a fixed palette or a
    // transparent index may renumber its indices; e.g. -b4 with --transparent=3 is read unpacked.
    return s.pixel_mode == PixelMode::bits4 &&
           (s.colours != 0 || s.fixed_palette || s.transparent >= 0);
}

}  // namespace pixport
