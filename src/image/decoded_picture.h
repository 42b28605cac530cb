// The readers whose platform decoder hands over the picture whole (JPEG, GIF) share this: the
// plan of what the settings ask of the picture, the place of the decoded picture and of the
// output in the image buffer, and the pass that turns the decoded rows (turned upright, for a
// JPEG's orientation) into the device's layout through the row converter.
#pragma once

#include <cstdint>

#include "convert/row_converter.h"
#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// The decoded picture as its reader describes it.
struct DecodedPicture {
    std::uint32_t width = 0;  // as decoded, before the orientation
    std::uint32_t height = 0;
    // One index a byte (grey levels, palette indices); otherwise red, green, blue.
    bool indices = false;
    // Automatic mode gives 4-bit pixels: the colour table holds at most 16 entries.
    bool four_bits = false;
    unsigned orientation = 1;  // 1..8, as jpeg_header.h describes it
    // The refusals, in the format's words.
    FailureKind unsupported = FailureKind::unsupported_jpeg;
    FailureKind too_large = FailureKind::too_large_jpeg;
};

// What the settings ask of the picture, and where it lies in the buffer: the output after the
// file, the decoded picture (the decoder's work) after the output.
struct DecodedPlan {
    RowTarget output = RowTarget::indices;
    PixelMode pixel_mode = PixelMode::raw;
    std::uint32_t width = 0;  // upright, as the device gets it
    std::uint32_t height = 0;
    std::uint64_t out_offset = 0;
    std::uint64_t out_bytes = 0;
    std::uint64_t work_offset = 0;
    std::uint64_t work_bytes = 0;
};

// Plans the job's output of the picture; false with the refusal when the settings ask nothing
// it can give, or the output and the decoded picture do not fit in the buffer beside the file.
bool plan_decoded_picture(const RunSettings& settings, const ImageBuffer& buf,
                          const DecodedPicture& picture, DecodedPlan& plan, Failure& failure);

// Converts the decoded picture at plan.work_offset into the output at plan.out_offset. `table`
// holds the colour table (index pictures) with its transparent entries and colour count; the
// result's picture is filled from it. False with the refusal (an index above 15 for -b4, no
// memory for a row) in `failure`.
bool convert_decoded_picture(const RunSettings& settings, ImageBuffer& buf,
                             const DecodedPicture& picture, const DecodedPlan& plan,
                             const Picture& table, ImageResult& image, Failure& failure);

}  // namespace pixport
