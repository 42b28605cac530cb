// The PNG reader: decodes a PNG held in the image buffer straight into the device layout the
// settings ask for, beside the file, and describes the result as a Picture.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// Whether the loaded file starts with the 8-byte PNG signature.
bool is_png(const ImageBuffer& buf);

// Decodes the PNG in the buffer's loaded bytes into the layout the settings select (see the
// README's table): index images give their indices, colour images RGB565, or for -b8 and -b4
// red, green, blue (and alpha with --transparent) for the colour stage (PixelLayout::colour,
// picture.colour_bytes), -B32 blue, green, red, alpha; rows top-down without padding. The output lies after the file
// in the buffer. On success fills `image`: the output's offset and length, the pixel mode in
// effect (in automatic mode 4, 8 or 24, as for the BMP of the same picture), the layout and the
// picture. On failure fills `failure` (its kind and detail; the driver names the input);
// `image` is then unchanged, and nothing past the file is allocated or touched when the refusal
// comes before decoding.
bool read_png(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
              Failure& failure);

}  // namespace pixport
