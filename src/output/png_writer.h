// Writes a PNG through an OutputFile, rows handed over one at a time, so no picture-sized
// buffer is needed. libspng encodes on POSIX systems (png_writer_posix.cpp), the Windows
// Imaging Component on Windows (png_writer_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "output/output_file.h"

namespace pixport {

enum class PngPixels {
    rgb,       // 3 bytes a pixel: red, green, blue
    palette8,  // one palette index a byte
    palette4,  // two palette indices a byte, the left one in the high nibble
};

struct PngPicture {
    std::uint32_t width = 0;   // at least 1
    std::uint32_t height = 0;  // at least 1
    PngPixels pixels = PngPixels::rgb;
    // Palette kinds: red, green, blue of each entry (16 entries for palette4, up to 256).
    std::span<const std::uint8_t> palette;
};

// Hands the encoder the picture's rows, top to bottom.
class PngRows {
public:
    // Fills `row` (png_row_bytes long) with row y.
    virtual void fill_row(std::uint32_t y, std::uint8_t* row) = 0;

protected:
    ~PngRows() = default;
};

// Bytes of one row as fill_row gives it.
inline std::size_t png_row_bytes(const PngPicture& picture) {
    const std::size_t w = picture.width;
    switch (picture.pixels) {
        case PngPixels::rgb: return 3 * w;
        case PngPixels::palette8: return w;
        case PngPixels::palette4: return (w + 1) / 2;
    }
    return 3 * w;
}

// Encodes the picture into `out`, which is open. False when the encoder or a write failed;
// the caller then abandons the file.
bool write_png(OutputFile& out, const PngPicture& picture, PngRows& rows);

}  // namespace pixport
