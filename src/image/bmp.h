// BMP header: the geometry of the pixel data and where the colour table lies.
#pragma once

#include <cstdint>

#include "core/image_buffer.h"
#include "core/run_settings.h"

namespace pixport {

struct BmpGeometry {
    std::int32_t width = 0;    // pixels, 0 until a header was read
    std::int32_t height = 0;   // pixels, the magnitude of the header's height
    bool top_down = false;     // negative height: rows already in the device's order
    std::uint32_t bit_count = 0;   // bits per pixel as the header gives them
    bool nibble_pixels = false;    // automatic mode on a 4-bit image: two pixels per stored byte
    std::uint32_t row_stride = 0;  // stored bytes per row, padding included, as the mode reads it
    std::uint32_t palette_offset = 54;
    std::uint32_t palette_entries = 0;  // colour table entries the file holds (at most 256)
};

enum class BmpStatus { ok, not_bmp, unsupported, truncated };

// Bytes of one stored row of `width` pixels of `bits` each: rows are padded to 4 bytes.
constexpr std::uint64_t bmp_row_bytes(std::uint64_t width, std::uint64_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// Reads the header when the settings ask for image work (pixel_mode or raw32_mode nonzero);
// otherwise does nothing. On success replaces settings.skip (the pixel offset), settings.pixel_mode
// in automatic mode, `len` and `geo`. Changes no byte of the buffer. Refuses a file that is not
// a BMP, a BMP it cannot convert, and one whose pixel rows, as the mode reads them, do not lie
// inside the file; `settings`, `len` and `geo` are then unchanged.
BmpStatus read_bmp_geometry(RunSettings& settings, const ImageBuffer& buf, std::uint32_t& len,
                            BmpGeometry& geo);

// The 1024-byte colour table as the palette file and RGB332 see it: 256 entries of blue, green,
// red, reserved; entries the file does not hold read as 0.
void read_colour_table(const ImageBuffer& buf, const BmpGeometry& geo, std::uint8_t (&table)[1024]);

}  // namespace pixport
