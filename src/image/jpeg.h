// The JPEG reader: the markers are read here (the frame's size, channels and samples, and the
// Exif orientation), the pixels through the platform's decoder (jpeg_decoder.h); the picture
// is turned upright and converted like a decoded PNG's.
#pragma once

#include <cstdint>
#include <span>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "image/readers.h"

namespace pixport {

// The reader table's face of this reader (readers.h).
bool claims_jpeg(std::span<const std::uint8_t> file);  // FF D8 FF
ImageFacts describe_jpeg(std::span<const std::uint8_t> file);

// Decodes the JPEG in the buffer's loaded bytes, upright, into the layout the settings
// select: a grey picture's levels are its indices (as a grey PNG's), a colour picture gives
// RGB565, or for -b8 and -b4 red, green, blue for the colour stage; -B32 blue, green, red and
// 255. Refuses CMYK and YCCK pictures, samples of more than 8 bits and lossless JPEGs with a
// line that names them.
bool read_jpeg(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure);

}  // namespace pixport
