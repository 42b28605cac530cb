// The PNG reader: decodes a PNG held in the image buffer straight into the device layout the
// settings ask for, beside the file, and describes the result as a Picture.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_buffer.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// Whether the loaded file starts with the 8-byte PNG signature.
bool is_png(const ImageBuffer& buf);

enum class PngRefusal {
    none,
    bad,              // the decoder found the file damaged
    unsupported,      // a size or an option combination the tool does not read
    too_large,        // the decoded pixels would not fit in the buffer beside the file
};

struct PngFailure {
    PngRefusal refusal = PngRefusal::none;
    std::string detail;  // what is wrong, for the console line
};

// Decodes the PNG in the buffer's loaded bytes into the layout the settings select (see the
// README's table): index images give their indices, colour images RGB565, or for -b8 and -b4
// red, green, blue (and alpha with --transparent) for the colour stage (picture.colour_bytes),
// -B32 blue, green, red, alpha; rows top-down without padding. The output lies after the file
// in the buffer. On success replaces settings.skip (the output's offset), settings.pixel_mode
// in automatic mode (4, 8 or 24, as for the BMP of the same picture), `len` and `picture`.
// On failure fills `failure`; the settings, `len` and `picture` are then unchanged, and
// nothing past the file is allocated or touched when the refusal comes before decoding.
bool read_png(RunSettings& settings, ImageBuffer& buf, std::uint32_t& len, Picture& picture,
              PngFailure& failure);

// The console line (without its line end) that reports `failure` for the input `name`.
std::string png_failure_line(const PngFailure& failure, const std::string& name);

}  // namespace pixport
