// The BMP reader: the header gives the picture's size, where its pixel rows lie and its colour
// table.
#pragma once

#include <cstdint>

#include "core/image_buffer.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// Bytes of one stored row of `width` pixels of `bits` each: rows are padded to 4 bytes.
constexpr std::uint64_t bmp_row_bytes(std::uint64_t width, std::uint64_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// Reads the header when the settings ask for image work (pixel_mode or raw32_mode nonzero);
// otherwise does nothing. On success replaces settings.skip (the pixel offset), settings.pixel_mode
// in automatic mode, `len` and `picture`. Changes no byte of the buffer. Refuses a file that is
// not a BMP (wrong_format), a BMP it cannot convert, and one whose pixel rows, as the mode reads
// them, do not lie inside the file; `settings`, `len` and `picture` are then unchanged.
ImageStatus read_bmp_geometry(RunSettings& settings, const ImageBuffer& buf, std::uint32_t& len,
                              Picture& picture);

}  // namespace pixport
