// What an image reader found in the loaded file: the picture's size, how its pixels lie in the
// image buffer, and its colour table. Nothing in it depends on the file format, so the
// conversions, the tiles and the palette file read any input the same way.
#pragma once

#include <cstdint>

namespace pixport {

enum class RowOrder { bottom_up, top_down };

// The outcome of reading a picture, or of converting its pixels.
enum class ImageStatus {
    ok,
    wrong_format,  // the file is not of the format it was read as
    unsupported,   // a variant of the format the tool does not read
    truncated,     // the pixel rows, as the job reads them, do not lie inside the file
};

// The first pixel, in the device's order (row 0 at the top, left to right), whose palette
// index is above 15: 4-bit packing cannot hold it, and would add it into its neighbour.
struct IndexAbove15 {
    bool found = false;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t index = 0;
};

struct Picture {
    std::int32_t width = 0;                    // pixels, 0 until a reader filled the picture
    std::int32_t height = 0;                   // pixels
    RowOrder row_order = RowOrder::bottom_up;  // top_down: rows already in the device's order
    std::uint32_t bits_per_pixel = 0;          // as the file stores them
    bool nibble_pixels = false;      // read as 4-bit pixels, two per byte, the left one high
    std::uint32_t pixel_offset = 0;  // the first stored row's offset in the image buffer
    std::uint32_t row_stride = 0;    // bytes from one stored row to the next, as the job reads them
    // The colour table as the palette file and RGB332 read it: 256 entries of blue, green, red,
    // reserved; entries the file does not hold are 0.
    std::uint8_t colour_table[1024] = {};
    std::uint32_t colour_count = 0;  // entries of the table the file itself holds
    // Entries whose alpha is below 128 (a PNG palette's tRNS chunk): their pixels are transparent.
    bool transparent_entry[256] = {};
    // The pixels the file marks transparent (alpha below 128, a tRNS entry or colour), counted
    // by the reader when the job has no --transparent, whose conversion then gives them their
    // hidden colours (and -B32 is not asked, which keeps their alpha). 0 when not counted.
    std::uint64_t transparent_pixels = 0;
    // Set when the reader left colour pixels for the colour stage rather than the device's
    // layout: 3 (red, green, blue) or 4 (red, green, blue, alpha) bytes a pixel, rows top-down
    // without padding from pixel_offset. 0: the pixels are in the device's layout.
    std::uint32_t colour_bytes = 0;
    // A 32-bit picture whose fourth byte is alpha (a BMP whose header gives the alpha mask
    // 0xFF000000); without it the byte is padding the device does not show.
    bool alpha_byte = false;
    // The pictures the file holds (a GIF's frames) when more than the one read, the first; 0
    // for a file of one picture.
    std::uint32_t frames = 0;
    // Where a 16-bit pixel (a BMP's) holds red, green and blue.
    std::uint32_t channel_masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// An 8-bit channel from a pixel and the channel's mask (contiguous bits): the masked value
// scaled from its bits to 0..255, rounded.
constexpr std::uint32_t masked_channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const std::uint32_t top = mask >> shift;
    const std::uint32_t v = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>((std::uint64_t{v} * 255 + top / 2) / top);
}

}  // namespace pixport
