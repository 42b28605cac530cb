// The colour stage's one call: the checks that wait for the picture, then the picture's
// indices kept or its colours numbered, reduced or mapped onto the palette file.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "colour/colour.h"
#include "colour/colour_parts.h"
#include "convert/pixels.h"
#include "quantize/quantize.h"

namespace pixport {

namespace {

void put_table(const Palette& palette, std::uint8_t (&table)[1024]) {
    std::memset(table, 0, sizeof table);
    for (std::uint32_t i = 0; i < palette.count && i < 256; ++i) {
        table[4 * i] = palette.entries[i].b;
        table[4 * i + 1] = palette.entries[i].g;
        table[4 * i + 2] = palette.entries[i].r;
    }
}

// The first entry of the run of all-zero entries that ends a 1024-byte palette file, when the
// run is padding (two entries or more: one black entry at the end may be a colour); 256 when
// there is none.
std::uint32_t padding_start(const PaletteColours& fixed) {
    if (fixed.form != PaletteForm::table_1024) return 256;
    std::uint32_t first = 256;
    while (first > 0) {
        const std::uint8_t* e = fixed.colour_table + 4 * (first - 1);
        if ((e[0] | e[1] | e[2] | e[3]) != 0) break;
        --first;
    }
    return first <= 254 ? first : 256;
}

// Opaque pixels whose index lies in the padding from `first` to the palette's `count` entries.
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

std::uint64_t pixels_on_padding(const std::uint8_t* indices, std::size_t n, std::uint32_t first,
                                std::uint32_t count, int reserved) {
    std::uint64_t on = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = indices[i];
        on += k >= first && k < count && static_cast<int>(k) != reserved ? 1u : 0u;
    }
    return on;
}

// Each pixel the index of the nearest entry of the palette file's colours; the palette file
// the job writes holds FILE's entries, the one at a reserved index included.
QuantizeStatus map_onto_palette_file(const RunSettings& s, const PaletteColours& fixed,
                                     const ColourPixels& pixels, int reserved, Palette& palette,
                                     Picture& picture, ColourOutcome& outcome) {
    palette.count = palette_entries(fixed, s);
    for (std::uint32_t i = 0; i < palette.count; ++i) {
        const std::uint8_t* e = fixed.colour_table + 4 * i;
        palette.entries[i] = {e[2], e[1], e[0]};
    }
    MapResult result;
    const QuantizeStatus status = map_to_palette(
        pixels, palette, {s.dither, reserved, dither_kind_of(s), dither_strength_of(s)}, result);
    if (status != QuantizeStatus::ok) return status;
    outcome.mapped = true;
    outcome.palette_colours = palette.count;
    outcome.inexact_pixels = result.inexact_pixels;
    const std::uint32_t first = padding_start(fixed);
    if (first < palette.count) {
        const std::size_t n = std::size_t{pixels.width} * pixels.height;
        outcome.padding_pixels = pixels_on_padding(pixels.data, n, first, palette.count, reserved);
        outcome.padding_first = first;
    }
    std::memset(picture.colour_table, 0, sizeof picture.colour_table);
    std::memcpy(picture.colour_table, fixed.colour_table, 4 * std::size_t{palette.count});
    for (std::uint32_t i = 0; i < palette.count; ++i) picture.colour_table[4 * i + 3] = 0;
    return status;
}

// The picture's own colours, numbered exactly when they fit the mode's limit (or --colors),
// reduced otherwise.
QuantizeStatus number_or_reduce(const RunSettings& s, PixelMode mode, const ColourPixels& pixels,
                                int reserved, Palette& palette, ImageResult& image,
                                ColourOutcome& outcome) {
    ReduceRequest request;
    request.max_colours = s.colours != 0             ? s.colours
                          : mode == PixelMode::bits8 ? kMostColours
                                                     : kMostColours4;
    request.dither = s.dither;
    request.dither_kind = dither_kind_of(s);
    request.dither_strength = dither_strength_of(s);
    request.reserved_index = reserved;
    ReduceResult result;
    const QuantizeStatus status = reduce_colours(pixels, request, palette, result);
    if (status != QuantizeStatus::ok) return status;
    outcome.hidden_take_entries = true;
    if (result.reduced) {
        const std::size_t n = std::size_t{pixels.width} * pixels.height;
        const std::uint32_t used = entries_used(pixels.data, n, reserved);
        outcome.reduced = true;
        outcome.distinct_colours = result.distinct_colours;
        outcome.entries_used = used;
        image.colours_before = result.distinct_colours;
        image.colours_after = used;
    } else {
        outcome.dither_unused = s.dither;
    }
    put_table(palette, image.picture.colour_table);
    return status;
}

}  // namespace

std::uint32_t entries_used(const std::uint8_t* indices, std::size_t count, int reserved) {
    bool used[256] = {};
    for (std::size_t i = 0; i < count; ++i) used[indices[i]] = true;
    if (reserved >= 0 && reserved < 256) used[reserved] = false;
    return static_cast<std::uint32_t>(std::count(std::begin(used), std::end(used), true));
}

Failure colour_memory_failure(const Picture& picture) {
    Failure f = failure_of(FailureKind::colour_memory, "");
    f.numbers[0] = picture.width;
    f.numbers[1] = picture.height;
    return f;
}

Failure run_colour_stage(const RunSettings& s, const ColourRequest& request, ImageBuffer& buf,
                         ImageResult& image, ColourOutcome& outcome) {
    outcome = ColourOutcome{};
    const ColourOptionText none;
    const ColourOptionText& text = request.text != nullptr ? *request.text : none;
    Failure checked = check_colour_output(s, text, image.pixel_mode);
    if (checked.failed()) return checked;

    Picture& picture = image.picture;
    const PixelMode mode = image.pixel_mode;
    const bool colour = image.layout == PixelLayout::colour;
    if (s.transparent < 0 && !s.raw32_mode) {
        outcome.hidden_transparent = picture.transparent_pixels;
        outcome.hidden_indices = gives_indices(mode) && !s.rgb332;
    }
    if (!gives_indices(mode) || s.raw32_mode) {
        image.palette_file = mode == PixelMode::bits8;
        return {};
    }
    // A palette pixport made is written, -b4 included; RGB332 bytes of a colour picture have none.
    image.palette_file = colour ? !(mode == PixelMode::bits8 && s.rgb332)
                                : mode == PixelMode::bits8 || s.colours != 0 || s.fixed_palette;

    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const std::size_t n = w * h;
    const StagePixels px{buf.data + picture.pixel_offset, n, buf.capacity - picture.pixel_offset,
                         mode};
    unsigned bytes = picture.colour_bytes;
    if (!colour) {
        bool kept = true;
        Failure f = take_indexed_picture(s, request.unpacked, px, image, outcome, kept, bytes);
        if (f.kind == FailureKind::transparent_index_in_use) f.detail = text.transparent;
        if (f.failed() && f.kind != FailureKind::colour_memory) {
            f.name = std::string(request.input_name);
        }
        if (f.failed() || kept) return f;
    }

    if (mode == PixelMode::bits8 && s.rgb332) {
        // Each pixel's own colour as RGB332: the bytes are colours, no palette is made.
        rgb_to_rgb332(px.data, n, w, bytes, s.dither, s.transparent);
        image.len = static_cast<std::uint32_t>(n);
        image.layout = PixelLayout::rgb332;
        return {};
    }

    // A sheet's frames, stacked, are dithered each as a picture of its own.
    const auto band = static_cast<std::uint32_t>(image.frames.count != 0 ? image.frames.height : 0);
    const ColourPixels pixels{
        px.data, px.available, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
        bytes,   band};
    const int reserved = s.transparent >= 0 ? s.transparent : kNoReservedIndex;
    Palette palette;
    const PaletteColours no_palette;
    const QuantizeStatus status =
        s.fixed_palette
            ? map_onto_palette_file(s, request.palette != nullptr ? *request.palette : no_palette,
                                    pixels, reserved, palette, picture, outcome)
            : number_or_reduce(s, mode, pixels, reserved, palette, image, outcome);
    if (status != QuantizeStatus::ok) return colour_memory_failure(picture);
    picture.colour_bytes = 0;
    picture.colour_count = palette.count;
    if (mode == PixelMode::bits4) {
        pack_nibbles(px.data, n, n);
        image.len = static_cast<std::uint32_t>((n + 1) / 2);
        image.layout = PixelLayout::nibbles;
    } else {
        image.len = static_cast<std::uint32_t>(n);
        image.layout = PixelLayout::indices8;
    }
    return {};
}

}  // namespace pixport
