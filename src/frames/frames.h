// The frames stage: a sprite sheet (--frames=WxH) cut into its frames, in reading order (left
// to right, top to bottom), after the picture is in the device's layout (or left as colour
// pixels) and before the colour work, so that every frame shares one palette. The picture
// becomes the frames stacked top to bottom, W pixels wide: rows stay top-down without padding,
// so the payload is one frame after another, and the tiles, the map and the preview read the
// stack as any other picture. Fully transparent frames at the sheet's end are left out.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

// --frames=WxH: two decimal numbers from 1, "x" (or "X") between them. The refusal names the
// value as written.
Failure parse_frames_value(std::string_view text, std::uint32_t& width, std::uint32_t& height);

// Cuts the sheet the reader left in `buf` (picture and payload as `image` describes them) into
// frames of the settings' size, in place, and describes the stack in `image` (picture, payload
// length, frames). A sheet whose size is no multiple of the frame's, a frame larger than the
// picture, 4-bit pixels whose frames would start mid-byte and pixels kept as the file stores
// them are refused, and nothing is changed. Does nothing without --frames.
Failure cut_frames(const RunSettings& settings, ImageBuffer& buf, ImageResult& image);

// Where pixel (x, y) of the frames' stack lies in the sheet, for the lines that name a pixel;
// unchanged when the picture is no sheet.
void sheet_position(const SheetFrames& frames, std::int64_t& x, std::int64_t& y);

}  // namespace pixport
