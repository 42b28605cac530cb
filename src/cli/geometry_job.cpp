#include "cli/geometry_job.h"

#include <span>

#include "convert/pixels.h"

namespace pixport {

Failure crop_resize_and_convert(const Geometry& geometry, const RunSettings& read_as,
                                const char* format, ImageBuffer& buf, ImageResult& image) {
    Failure failure;
    if (!make_stored_picture_whole(buf, image, format, failure)) return failure;
    // A bit count automatic mode passes on as stored has no pixels to scale.
    if (image.pixel_mode == PixelMode::stored ||
        (image.layout != PixelLayout::colour && image.layout != PixelLayout::indices8)) {
        failure.kind = FailureKind::unsupported_image;
        failure.detail = format;
        return failure;
    }
    failure = crop_and_resize(geometry, {buf.data, buf.capacity}, image.picture);
    if (failure.failed()) return failure;
    if (!convert_whole_picture(read_as, buf, image, failure)) return failure;
    return {};
}

}  // namespace pixport
