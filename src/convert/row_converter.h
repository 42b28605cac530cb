// The row converter: every reader's pixel rows become the device's layout here, one row at a
// time. A reader that decodes rows (the PNG reader) hands each row over as it arrives; the
// in-place conversion of stored rows (pixels.cpp) hands over the rows of the loaded file. The
// device's rules it applies (RGB565, RGB332, the ordered dither) are core's; 4-bit packing and
// the transparent pixels of --transparent are applied here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/picture.h"

namespace pixport {

// The layouts a row is converted into.
enum class RowTarget {
    nibbles,  // two indices a byte, the left one low, packed on across row ends
    indices,  // one index a byte
    rgb332,   // one RGB332 byte a pixel: an index's colour-table colour, or the pixel's colour
    rgb565,   // two bytes a pixel, little-endian
    bgra,     // blue, green, red, alpha
    colour,   // red, green, blue (and alpha with 4 bytes) for the colour stage
};

inline constexpr unsigned kNoChannel = ~0u;

// How a row the converter is handed holds its pixels.
struct RowSource {
    bool indices = false;  // colour-table indices; otherwise colour channels
    // Index rows: 1, 2 or 4 bits a pixel, packed with the leftmost pixel in the highest bits of
    // its byte; or 8: the index is the byte at `red` of each pixel's `step` bytes.
    unsigned bits = 8;
    unsigned step = 1;  // bytes from one pixel to the next (8-bit index rows and colour rows)
    // Colour rows: the offset in a pixel of each channel's byte (of its high byte, for samples
    // of 16 bits).
    unsigned red = 0, green = 1, blue = 2, alpha = kNoChannel;
};

// A row of colour pixels as a BMP stores them: blue, green, red (and a byte that is not shown).
constexpr RowSource bgr_row(unsigned step) { return {false, 8, step, 2, 1, 0, kNoChannel}; }
// A row of one index a byte.
constexpr RowSource index_row() { return {true, 8, 1, 0, 1, 2, kNoChannel}; }

// What the rows become, and what that reads besides the rows.
struct RowConversion {
    RowTarget target = RowTarget::indices;
    unsigned colour_bytes = 3;  // RowTarget::colour: 3, or 4 with alpha
    std::size_t width = 0;      // pixels a row
    // The colour table (256 entries of blue, green, red, reserved) for index rows, and the
    // entries whose pixels are transparent; both may be null for colour rows.
    const std::uint8_t* table = nullptr;
    const bool* transparent_entry = nullptr;
    // The alpha of each entry, for RowTarget::bgra from index rows; null: 255.
    const std::uint8_t* entry_alpha = nullptr;
    bool dither = false;            // the ordered dither before RGB565 and RGB332 drop bits
    std::int32_t transparent = -1;  // --transparent's value, or -1
    // RowTarget::nibbles: note the first index above 15, which 4 bits cannot hold.
    bool find_index_above_15 = false;
};

// Converts rows one after another into one run of output from `out`. The output of the rows
// handed over so far never reaches past the bytes of the row being converted when `out` lies
// at or before the first row and every row lies at least as far on as the output before it
// is written: so the rows of the loaded file can be converted in place, top row first.
class RowConverter {
public:
    RowConverter(const RowConversion& conversion, const RowSource& source, std::uint8_t* out);

    // Converts one row of `width` pixels; `device_row` is its row in the device's picture (row
    // 0 at the top), where the dither places it. `keyed`, when not null, marks the pixels that
    // have the file's one transparent colour (a byte a pixel, 1 for such a pixel): they get
    // alpha 0, and with --transparent become the value asked for.
    void put(const std::uint8_t* row, std::size_t device_row, const std::uint8_t* keyed = nullptr);

    // Pairs an odd last pixel of the nibble layout with 0.
    void finish();

    // The first index above 15, in the device's order, with RowTarget::nibbles.
    const IndexAbove15& index_above_15() const { return above15_; }

    // Bytes a pixel of `target` takes (0 for nibbles: half a byte).
    static unsigned bytes_per_pixel(RowTarget target, unsigned colour_bytes);

private:
    const std::uint8_t* unpack(const std::uint8_t* row);
    void put_indices(const std::uint8_t* idx, std::size_t y, const std::uint8_t* keyed);
    void put_colour(const std::uint8_t* row, std::size_t y, const std::uint8_t* keyed);
    bool is_keyed(unsigned index) const {
        return c_.transparent >= 0 && c_.transparent_entry != nullptr &&
               c_.transparent_entry[index];
    }

    RowConversion c_;
    RowSource s_;
    std::uint8_t* out_;
    std::vector<std::uint8_t> indices_;  // a row's indices, one a byte
    std::uint8_t lut332_[256] = {};
    std::uint16_t lut565_[256] = {};
    std::uint8_t lutbgra_[256][4] = {};
    std::uint8_t lut332_dithered_[16][256] = {};  // by the dither matrix's 16 places
    std::uint64_t pixel_ = 0;                     // pixels written so far
    std::uint8_t pending_ = 0;                    // a left pixel waiting for its partner
    IndexAbove15 above15_;
};

// The row functions the converter is built from, for the passes that convert a run of pixels
// that is no single row (pixels.cpp's conversions beside -B32).

// `pixels` pixels of `source` (colour rows) at `src` as RGB565 at `dst`, the pixels lying in
// row `device_row` of the device's picture from column 0 when `dither`. `dst` may be `src` or
// lie before it: every pixel is read before the bytes it shares with the output are written.
void rgb565_run(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                const RowSource& source, bool dither, std::size_t device_row);

// RGB332 of a colour, dithered at (x, y) of the device's picture when `dither`.
std::uint8_t rgb332_pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, bool dither,
                          std::size_t x, std::size_t y);

}  // namespace pixport
