// In-place pixel conversions into the device's layouts.
#pragma once

#include <cstdint>

#include "cli/image_buffer.h"
#include "cli/run_settings.h"
#include "convert/bmp.h"

namespace pixport {

// Rewrites the pixel area at settings.skip into the device layout the settings select and
// updates `len`. Returns a status other than ok (and changes nothing) when a pass would reach
// outside the file or the buffer.
BmpStatus convert_pixels(const RunSettings& settings, ImageBuffer& buf, const BmpGeometry& geo,
                         std::uint32_t& len);

}  // namespace pixport
