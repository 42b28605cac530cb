// The driver's side of the crop and resize stage (resize/resize.h): the picture a reader left
// whole cropped and scaled, then converted as the reader would have converted it.
#pragma once

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "resize/resize.h"

namespace pixport {

// Runs the stage on the picture the reader left whole (read with `read_as`, whose
// whole_picture is set), then converts it for the stages after: the device's layout, or
// colours and indices for the colour stage. `format` names the reader's format in its
// refusals. Returns the failure (the driver names the input), or none.
Failure crop_resize_and_convert(const Geometry& geometry, const RunSettings& read_as,
                                const char* format, ImageBuffer& buf, ImageResult& image);

}  // namespace pixport
