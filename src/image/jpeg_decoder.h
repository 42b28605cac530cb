// The JPEG decoder a platform provides: libjpeg-turbo on Linux, the Windows Imaging Component
// on Windows. Either decodes the whole picture as stored (the reader turns it upright itself),
// with the library's default settings. Only the build picks the backend.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/jpeg_header.h"

namespace pixport {

// Decodes the JPEG in `file`, whose markers read as `header` (8-bit samples, 1 or 3
// channels), into `pixels`: its rows top-down without padding, one grey level a pixel for one
// channel, red, green, blue for three. False with the decoder's words in `error` when the data
// cannot be decoded.
bool jpeg_decode(std::span<const std::uint8_t> file, const JpegHeader& header, std::uint8_t* pixels,
                 std::string& error);

}  // namespace pixport
