// Colour reduction and palette mapping: turns colour pixels into palette indices, either onto a
// palette built from the picture's own colours (exact when they fit, reduced otherwise) or onto
// a fixed palette that many pictures share. Everything here is integer arithmetic, so the same
// input gives the same bytes on every platform and compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixport {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// Colour pixels as a reader leaves them in the image buffer: rows top-down in the device's
// order, no padding, `bytes_per_pixel` 3 (red, green, blue) or 4 (red, green, blue, alpha).
// With 4, a pixel whose alpha is below 128 is transparent.
struct ColourPixels {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;  // bytes from `data` that may be read and written
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_pixel = 3;
    // Rows a dither treats as a picture of its own, one band after another (the frames of a
    // sheet): no error passes from one band into the next, and each band's pattern starts at
    // its top row. 0: the whole picture is one band.
    std::uint32_t band_height = 0;
};

struct Palette {
    Rgb entries[256] = {};
    std::uint32_t count = 0;  // entries in use, from index 0
};

// No index is kept for transparent pixels.
inline constexpr int kNoReservedIndex = -1;

// How a dithered picture mixes the palette's colours.
enum class DitherKind {
    // Error diffusion: each pixel's error is carried to the pixels after it, damped, never
    // across a strong edge and never out of a pixel whose colour is an entry's; no pixel takes
    // an entry far from its own colour. Best for photos.
    diffusion,
    // A fixed 8x8 threshold pattern mixes each colour's two entries by its place alone, so one
    // flat colour gives the same pattern in every 8x8 tile and in every frame.
    ordered
};

// How much of the error is carried (diffusion) or how much of the mix is kept (ordered), in
// percent: 0 dithers nothing, 100 is the full amount.
inline constexpr std::uint32_t kDefaultDitherStrength = 50;
inline constexpr std::uint32_t kMostDitherStrength = 100;

struct ReduceRequest {
    std::uint32_t max_colours = 256;  // 2 to 256, counting the reserved index when there is one
    bool dither = false;              // used only when colours were reduced
    int reserved_index =
        kNoReservedIndex;  // transparent pixels become this index; no opaque one does
    DitherKind dither_kind = DitherKind::diffusion;
    std::uint32_t dither_strength = kDefaultDitherStrength;  // 0 to 100
    // Whether the palette design and the undithered mapping may use a second thread on large
    // pictures; the bytes are the same either way.
    bool two_threads = true;
};

struct ReduceResult {
    std::uint32_t distinct_colours = 0;  // distinct colours of the opaque pixels
    bool reduced = false;                // false: every colour kept exactly (exact indexing)
    bool dithered = false;               // the picture was dithered (request.dither_kind)
};

enum class QuantizeStatus { ok, too_small };  // too_small: `capacity` cannot hold the work

// Replaces the pixels by one index byte each, written from `data` on (pixel i at data[i]), and
// fills `palette`. When the opaque pixels have at most max_colours colours (one fewer when an
// index is reserved) each keeps its colour exactly; otherwise the palette is the reducer's
// choice and each pixel gets its nearest entry (with `dither`, dithered). Entries
// are numbered by first appearance (row 0 first, left to right), skipping the reserved index,
// whose entry is 0, 0, 0; `palette.count` then covers it when it lies below the others.
QuantizeStatus reduce_colours(const ColourPixels& pixels, const ReduceRequest& request,
                              Palette& palette, ReduceResult& result);

struct MapRequest {
    bool dither = false;
    int reserved_index = kNoReservedIndex;  // transparent pixels become it; opaque ones never do
    DitherKind dither_kind = DitherKind::diffusion;
    std::uint32_t dither_strength = kDefaultDitherStrength;  // 0 to 100
};

struct MapResult {
    std::uint64_t inexact_pixels = 0;  // opaque pixels whose colour is no entry's colour
};

// Replaces the pixels by the index of their nearest entry of a fixed palette (smallest
// dR^2 + dG^2 + dB^2, ties to the lowest index; with `dither`, dithered on that same rule; a
// pixel whose colour is an entry's takes that entry all the same), written from `data` on as
// reduce_colours writes them.
QuantizeStatus map_to_palette(const ColourPixels& pixels, const Palette& palette,
                              const MapRequest& request, MapResult& result);

}  // namespace pixport
