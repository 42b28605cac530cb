// The BMP reader: the header gives the picture's size, where its pixel rows lie and its colour
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"
#include "image/readers.h"

namespace pixport {

// Bytes of one stored row of `width` pixels of `bits` each: rows are padded to 4 bytes.
constexpr std::uint64_t bmp_row_bytes(std::uint64_t width, std::uint64_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// Reads the header when the settings ask for image work (a pixel mode or -B32); otherwise does
// nothing. On success fills `image`: the payload window (the pixel offset and the length the
// mode gives), the pixel mode in effect (in automatic mode the header's bit count), the stored
// layout and the picture. Changes no byte of the buffer. Refuses a file that is not a BMP
// (wrong_format), a BMP it cannot convert, and one whose pixel rows, as the mode reads them, do
// not lie inside the file; `image` is then unchanged.
ImageStatus read_bmp_geometry(const RunSettings& settings, const ImageBuffer& buf,
                              ImageResult& image);

// The file header and the smallest info header: a file of fewer bytes holds no BMP.
inline constexpr std::size_t kBmpHeaderBytes = 54;

// The reader table's face of this reader (readers.h).
bool claims_bmp(std::span<const std::uint8_t> file);  // "BM"
ImageFacts describe_bmp(std::span<const std::uint8_t> file);
// read_bmp_geometry, its status as the failure the driver prints ("Unsupported BMP 'name'").
bool read_bmp(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure);

}  // namespace pixport
