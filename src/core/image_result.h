// What the image stages produced, for the stages after them. The settings stay as the command
// line gave them (the request); a reader and the conversion fill this instead (the result):
// where the payload lies, how many bytes it has, the pixel mode in effect, the layout of the
// payload's bytes, and the picture's size and colour table.
#pragma once

#include <cstdint>

#include "core/picture.h"
#include "core/pixel_mode.h"

namespace pixport {

// How the payload's bytes are laid out once the image stages are done.
enum class PixelLayout {
    raw,       // no image work: the input's bytes as they are
    nibbles,   // 4-bit indices, two a byte, the left one low, running on across rows
    indices8,  // one colour-table index a byte
    rgb332,    // one RGB332 colour a byte
    rgb565,    // two bytes a pixel, little-endian
    bgrx32,    // 4 bytes a pixel as stored: blue, green, red and a byte the device does not show
    bgra32,    // 4 bytes a pixel: blue, green, red, alpha (a PNG's -B32)
    colour,    // red, green, blue (and alpha: picture.colour_bytes) for the colour stage
    stored,    // another bit count, passed on as the file stores it
};

// The frames a sheet was cut into (--frames): the picture is then the frames stacked top to
// bottom, in the sheet's reading order, and the payload holds them one after another.
struct SheetFrames {
    std::uint32_t count = 0;     // frames in the payload; 0 when the picture is no sheet
    std::uint32_t left_out = 0;  // fully transparent frames at the sheet's end, left out
    std::int32_t width = 0;      // a frame's size in pixels
    std::int32_t height = 0;
    std::int32_t sheet_width = 0;  // the sheet's size in pixels, as the file gave it
    std::int32_t sheet_height = 0;
};

struct ImageResult {
    // The payload window: `len` bytes of the image buffer from `offset`. For a raw input the
    // load forms it from the settings' skip and chop; a reader replaces it for an image, and
    // the conversion may shorten `len`.
    std::uint32_t offset = 0;
    std::uint32_t len = 0;
    // The pixel mode in effect: the one the settings ask for, or in automatic mode the one
    // the picture gives (by its bit count for a BMP; 4-bit, 8-bit or 24-bit for a PNG).
    PixelMode pixel_mode = PixelMode::raw;
    PixelLayout layout = PixelLayout::raw;
    Picture picture;  // the picture's size, where its pixels lie, and its colour table
    // Whether the job writes the palette file: an 8-bit image's colour table, or a palette
    // the colour stage made (-b4 included); the colour stage decides.
    bool palette_file = false;
    // A colour reduction's counts: the picture's distinct colours and the entries the result
    // uses; -1 when no colours were reduced.
    std::int64_t colours_before = -1;
    std::int64_t colours_after = -1;
    SheetFrames frames;  // a frame's bytes are len / frames.count once the payload is final
};

}  // namespace pixport
