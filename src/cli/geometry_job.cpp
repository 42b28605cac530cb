#include "cli/geometry_job.h"

#include <cstdio>
#include <span>

#include "convert/pixels.h"

namespace pixport {

namespace {

// Whether a picture's indices are grey levels in order, as a grey PNG's or JPEG's are (2, 4,
// 16 or 256 entries, level v at v x 255 / top, none transparent): averaging those indices is
// averaging the greys they stand for.
bool indices_are_levels(const Picture& picture) {
    const std::uint32_t n = picture.colour_count;
    if (n != 2 && n != 4 && n != 16 && n != 256) return false;
    for (std::uint32_t v = 0; v < 256; ++v) {
        if (picture.transparent_entry[v]) return false;
        if (v >= n) continue;
        const std::uint8_t* e = picture.colour_table + 4 * v;
        const auto level = static_cast<std::uint8_t>(v * 255 / (n - 1));
        if (e[0] != level || e[1] != level || e[2] != level) return false;
    }
    return true;
}

// Whether the conversion turns the picture's indices into colours (RGB565, RGB332, -B32)
// rather than passing them on as indices.
bool output_is_colour(const RunSettings& read_as, const ImageResult& image) {
    if (read_as.raw32_mode) return true;
    if (image.pixel_mode == PixelMode::bits8) return read_as.rgb332;
    return image.pixel_mode != PixelMode::bits4;
}

// --filter=smooth on a palette picture: its indices become their colours (with alpha when an
// entry is transparent) for the colour filter, where the output is colours anyway. Where the
// output keeps the indices it is refused: an average of two indices is a third colour.
Failure colours_for_smooth(const RunSettings& read_as, ImageBuffer& buf, ImageResult& image) {
    Picture& picture = image.picture;
    if (picture.colour_bytes != 0 || indices_are_levels(picture)) return {};
    if (!output_is_colour(read_as, image)) {
        Failure f;
        f.kind = FailureKind::smooth_on_indices;
        f.numbers[0] = image.pixel_mode == PixelMode::bits4 ? 4 : 8;
        return f;
    }
    bool any_clear = false;
    for (bool t : picture.transparent_entry) any_clear = any_clear || t;
    const unsigned bytes = any_clear ? 4 : 3;
    const auto pixels =
        static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height);
    if (picture.pixel_offset + bytes * pixels > buf.capacity) {
        Failure f;
        f.kind = FailureKind::resize_memory;
        f.numbers[0] = picture.width;
        f.numbers[1] = picture.height;
        f.numbers[2] = static_cast<std::int64_t>(bytes * pixels);
        f.numbers[3] = static_cast<std::int64_t>(
            buf.capacity > picture.pixel_offset ? buf.capacity - picture.pixel_offset : 0);
        return f;
    }
    expand_indices(buf.data + picture.pixel_offset, static_cast<std::size_t>(pixels), bytes,
                   picture.colour_table, picture.transparent_entry);
    picture.colour_bytes = bytes;
    picture.row_stride = bytes * static_cast<std::uint32_t>(picture.width);
    image.layout = PixelLayout::colour;
    return {};
}

}  // namespace

Failure crop_resize_and_convert(const Geometry& geometry, const RunSettings& read_as,
                                const char* format, ImageBuffer& buf, ImageResult& image) {
    Failure failure;
    // A bit count automatic mode passes on as stored (a BMP of 1 or 16 bits) has no pixels
    // of the device's to scale into: the job names the pixels it wants.
    if (image.pixel_mode == PixelMode::stored) {
        failure.kind = FailureKind::unsupported_image;
        failure.detail = format;
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      "automatic mode passes its %u-bit pixels on as stored, and a crop or a "
                      "resize makes new ones: add a pixel mode (-b8 or -b4 for indices, -b24 "
                      "for RGB565)",
                      image.picture.bits_per_pixel);
        failure.reason = reason;
        return failure;
    }
    if (!make_stored_picture_whole(buf, image, format, failure)) return failure;
    if (image.layout != PixelLayout::colour && image.layout != PixelLayout::indices8) {
        failure.kind = FailureKind::unsupported_image;
        failure.detail = format;
        return failure;
    }
    if (geometry.filter == ScaleFilter::smooth && geometry.form != SizeForm::none) {
        failure = colours_for_smooth(read_as, buf, image);
        if (failure.failed()) return failure;
    }
    failure = crop_and_resize(geometry, {buf.data, buf.capacity}, image.picture);
    if (failure.failed()) return failure;
    if (!convert_whole_picture(read_as, buf, image, failure)) return failure;
    return {};
}

}  // namespace pixport
