#include "convert/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "convert/row_converter.h"

namespace pixport {

namespace {

// The rows of `pixels` pixels from `src` (rows of `width`, the last one maybe shorter) in
// RGB565 at `dst`, dithered; `device_row` gives a row's place in the device's picture.
template <class RowPlace>
void rgb565_rows_dithered(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                          std::size_t width, unsigned step, RowPlace device_row) {
    for (std::size_t done = 0, r = 0; done < pixels; done += width, ++r) {
        const std::size_t n = std::min(width, pixels - done);
        to_rgb565_dithered(dst + 2 * done, src + step * done, n, step, device_row(r));
    }
}

// A BMP's 16-, 24- or 32-bit stored rows, already in the device's order `stride` bytes apart,
// as red, green, blue (and alpha, with picture.colour_bytes 4) rows without padding from the
// same place; gives the pixels whose alpha is below 128 of a picture that has alpha. 24- and 32-bit
// pixels and 16-bit ones of a picture one pixel wide shrink, so one forward sweep does it; other
// 16-bit rows grow, and a sweep from the back never writes over a pixel still to be read (an output
// row of 3 x width bytes is at least as long as a stored one, padding included).
std::uint64_t colour_rows_to_rgb(std::uint8_t* data, std::size_t stride, std::size_t width,
                                 std::size_t rows, const Picture& picture) {
    const unsigned step = picture.bits_per_pixel / 8;
    const unsigned bytes = picture.colour_bytes;
    const bool alpha = picture.alpha_byte && step == 4;
    std::uint64_t clear = 0;
    const auto pixel_rgb = [&](const std::uint8_t* s, std::uint8_t* rgb) {
        if (step == 2) {
            const std::uint32_t v = s[0] | std::uint32_t{s[1]} << 8;
            for (std::size_t c = 0; c < 3; ++c) {
                rgb[c] = static_cast<std::uint8_t>(masked_channel(v, picture.channel_masks[c]));
            }
        } else {
            rgb[0] = s[2];
            rgb[1] = s[1];
            rgb[2] = s[0];
            rgb[3] = alpha ? s[3] : 255;
            if (rgb[3] < 128) ++clear;
        }
    };
    const auto convert = [&](std::size_t y, std::size_t x) {
        std::uint8_t rgb[4] = {0, 0, 0, 255};
        pixel_rgb(data + y * stride + x * step, rgb);
        std::memcpy(data + bytes * (y * width + x), rgb, bytes);
    };
    if (bytes * width <= stride) {
        for (std::size_t y = 0; y < rows; ++y) {
            for (std::size_t x = 0; x < width; ++x) convert(y, x);
        }
    } else {
        for (std::size_t y = rows; y-- > 0;) {
            for (std::size_t x = width; x-- > 0;) convert(y, x);
        }
    }
    return clear;
}

}  // namespace

void unpack_nibbles(std::uint8_t* data, std::size_t pixels) {
    for (std::size_t i = pixels; i-- > 0;) {
        const unsigned b = data[i / 2];
        data[i] = static_cast<std::uint8_t>(i % 2 == 0 ? b & 0x0Fu : b >> 4);
    }
}

void expand_indices(std::uint8_t* data, std::size_t pixels, unsigned bytes,
                    const std::uint8_t (&table)[1024], const bool (&transparent)[256]) {
    for (std::size_t i = pixels; i-- > 0;) {
        const unsigned k = data[i];
        std::uint8_t* o = data + bytes * i;
        const std::uint8_t rgba[4] = {table[4 * k + 2], table[4 * k + 1], table[4 * k],
                                      static_cast<std::uint8_t>(transparent[k] ? 0 : 255)};
        std::memcpy(o, rgba, bytes);
    }
}

void rgb_to_rgb332(std::uint8_t* data, std::size_t pixels, std::size_t width, unsigned bytes,
                   bool dither, std::int32_t transparent) {
    if (width == 0) return;
    const bool keyed = bytes == 4 && transparent >= 0;
    for (std::size_t i = 0, x = 0, y = 0; i < pixels; ++i) {
        const std::uint8_t* p = data + bytes * i;
        std::uint8_t v;
        if (keyed && p[3] < 128) {
            v = static_cast<std::uint8_t>(transparent);
        } else {
            v = rgb332_pixel(p[0], p[1], p[2], dither, x, y);
        }
        data[i] = v;
        if (++x == width) {
            x = 0;
            ++y;
        }
    }
}

void to_rgb565_dithered(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        unsigned step, std::size_t row) {
    rgb565_run(dst, src, pixels, bgr_row(step), true, row);
}

void apply_rgb332_dithered(std::uint8_t* data, std::size_t count, std::size_t width,
                           const std::uint8_t (&table)[1024]) {
    if (width == 0) return;
    RowConversion c;
    c.target = RowTarget::rgb332;
    c.width = width;
    c.table = table;
    c.dither = true;
    const std::size_t rows = count / width;
    RowConverter whole(c, index_row(), data);
    for (std::size_t y = 0; y < rows; ++y) whole.put(data + y * width, y);
    if (count % width != 0) {
        // A last row shorter than the others.
        c.width = count % width;
        std::uint8_t* last = data + rows * width;
        RowConverter(c, index_row(), last).put(last, rows);
    }
}

void flip_rows(std::uint8_t* data, std::size_t row_bytes, std::size_t rows) {
    // Rows are swapped a slice at a time through a small scratch area on the stack.
    constexpr std::size_t kSlice = 16384;
    std::uint8_t scratch[kSlice];
    for (std::size_t y = 0; y < rows / 2; ++y) {
        std::uint8_t* top = data + y * row_bytes;
        std::uint8_t* bottom = data + (rows - 1 - y) * row_bytes;
        for (std::size_t x = 0; x < row_bytes; x += kSlice) {
            const std::size_t n = std::min(kSlice, row_bytes - x);
            std::memcpy(scratch, top + x, n);
            std::memcpy(top + x, bottom + x, n);
            std::memcpy(bottom + x, scratch, n);
        }
    }
}

std::size_t pack_nibbles(std::uint8_t* data, std::size_t pixels, std::size_t available) {
    const std::size_t pairs = pixels / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        data[i] = static_cast<std::uint8_t>(data[2 * i] + 16 * data[2 * i + 1]);
    }
    std::size_t next = pairs;
    if (pixels % 2 != 0) data[next++] = data[pixels - 1];
    const std::size_t end = std::min(pixels, available / 2);
    for (std::size_t i = next; i < end; ++i) {
        data[i] = static_cast<std::uint8_t>(data[2 * i] + 16 * data[2 * i + 1]);
    }
    return (pixels + 1) / 2;
}

void apply_rgb332(std::uint8_t* data, std::size_t count, const std::uint8_t (&table)[1024]) {
    RowConversion c;
    c.target = RowTarget::rgb332;
    c.width = count;
    c.table = table;
    RowConverter(c, index_row(), data).put(data, 0);
}

void to_rgb565(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, unsigned step) {
    rgb565_run(dst, src, pixels, bgr_row(step), false, 0);
}

namespace {

// The pixel area a conversion rewrites, once its bounds are checked.
struct PixelArea {
    std::uint8_t* p;        // the first stored row
    std::size_t available;  // bytes from p to the end of the buffer
    std::size_t w;          // pixels a row
    std::size_t h;          // rows
    std::size_t stride;     // bytes from one stored row to the next
    bool flip;              // stored bottom-up: the rows are reordered
};

// Replaces `count` indices by their RGB332 colours; runs after the flip, on rows in the
// device's order, as the dither places them.
void recolour(const RunSettings& settings, const Picture& picture, const PixelArea& a,
              std::uint8_t* data, std::size_t count) {
    if (settings.dither) {
        apply_rgb332_dithered(data, count, a.w, picture.colour_table);
    } else {
        apply_rgb332(data, count, picture.colour_table);
    }
}

// -B32 beside a pixel mode: the mode's pass reads the 4 x width x height area as unpadded rows,
// and the area's rows are then reordered as 32-bit rows. Gives the payload's length.
std::uint64_t convert_keeping_raw32(const RunSettings& settings, const Picture& picture,
                                    PixelMode mode, const PixelArea& a) {
    std::uint8_t* const p = a.p;
    const std::size_t w = a.w;
    const std::size_t h = a.h;
    std::uint64_t new_len = 4 * std::uint64_t{w} * h;
    if (mode == PixelMode::bits4) {
        if (a.flip) flip_rows(p, w, h);
        pack_nibbles(p, w * h, a.available);
    } else if (mode == PixelMode::bits8) {
        if (a.flip) flip_rows(p, w, h);
        if (settings.rgb332) recolour(settings, picture, a, p, w * h);
    } else if (gives_rgb565(mode)) {
        const unsigned step = pixel_mode_bits(mode) / 8;  // bytes a stored pixel
        new_len = 2 * new_len / step;
        const auto pixels = static_cast<std::size_t>(new_len / 2);
        if (settings.dither) {
            // The rows the flip below moves are the picture's; rows past them stay put.
            const bool flip = a.flip;
            rgb565_rows_dithered(p, p, pixels, w, step,
                                 [&](std::size_t r) { return flip && r < h ? h - 1 - r : r; });
        } else {
            to_rgb565(p, p, pixels, step);
        }
        if (a.flip) flip_rows(p, 2 * w, h);
    }
    if (a.flip) flip_rows(p, 4 * w, h);
    return new_len;
}

}  // namespace

ImageStatus convert_pixels(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           IndexAbove15* above15) {
    const Picture& picture = image.picture;
    const PixelMode mode = image.pixel_mode;
    const bool converts = pixel_mode_bits(mode) != 0;
    const bool raw32 = settings.raw32_mode;
    if (!converts && !raw32) return ImageStatus::ok;
    if (picture.width < 1 || picture.height < 1) return ImageStatus::unsupported;

    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const std::uint64_t mode_row = converts ? picture.row_stride : 0;
    // Each pass reads a whole row of pixels at every stride; a reader's stride shorter than
    // that would let the last row reach past the area checked below.
    std::uint64_t pixel_row = 0;
    if (mode == PixelMode::bits4) {
        pixel_row = picture.nibble_pixels ? (std::uint64_t{w} + 1) / 2 : w;
    } else if (converts) {
        pixel_row = std::uint64_t{w} * (pixel_mode_bits(mode) / 8);
    }
    if (mode_row < pixel_row) return ImageStatus::unsupported;
    const std::uint64_t area_row = raw32 ? std::max<std::uint64_t>(mode_row, 4 * w) : mode_row;
    const std::uint32_t offset = picture.pixel_offset;
    if (std::uint64_t{offset} + area_row * h > std::min(buf.loaded, buf.capacity)) {
        return ImageStatus::truncated;
    }

    std::uint8_t* const p = buf.data + offset;
    const std::size_t available = buf.capacity - offset;
    if (picture.colour_bytes != 0 && !raw32) {
        // A colour picture read for indices: red, green, blue (and alpha) rows for the colour
        // stage.
        const std::uint64_t bits = picture.bits_per_pixel;
        if ((bits != 16 && bits != 24 && bits != 32) || mode_row < w * bits / 8) {
            return ImageStatus::unsupported;
        }
        const std::uint64_t bytes = picture.colour_bytes;
        if (bytes * w * h > available) return ImageStatus::unsupported;
        const auto stored_row = static_cast<std::size_t>(mode_row);
        if (picture.row_order == RowOrder::bottom_up) flip_rows(p, stored_row, h);
        const std::uint64_t clear = colour_rows_to_rgb(p, stored_row, w, h, picture);
        // Without --transparent the pixels alpha marks transparent are counted for the
        // warning that their hidden colours are converted.
        if (settings.transparent < 0) image.picture.transparent_pixels = clear;
        image.len = static_cast<std::uint32_t>(bytes * w * h);
        image.layout = PixelLayout::colour;
        return ImageStatus::ok;
    }
    const auto stride = static_cast<std::size_t>(mode_row);
    const bool flip = picture.row_order == RowOrder::bottom_up;
    const bool dither = settings.dither;
    const PixelArea area{p, available, w, h, stride, flip};

    if (raw32) {
        const std::uint64_t len = convert_keeping_raw32(settings, picture, mode, area);
        image.len = static_cast<std::uint32_t>(len);
        // The bytes stay as they are; a fourth byte the header calls alpha is alpha.
        image.layout = picture.alpha_byte ? PixelLayout::bgra32 : PixelLayout::bgrx32;
        return ImageStatus::ok;
    }

    // Every mode hands the rows to the row converter in the device's order, top row first,
    // and it writes the layout from the area's start: modes 4 and 8 reorder the stored rows
    // first, 24 and 32 afterwards, on the 2-byte rows, which are shorter.
    RowConversion c;
    c.width = w;
    c.table = picture.colour_table;
    c.transparent_entry = picture.transparent_entry;
    c.dither = dither;
    c.transparent = settings.transparent;
    RowSource source = index_row();
    switch (mode) {
        case PixelMode::bits4:
            c.target = RowTarget::nibbles;
            // Automatic mode reads a 4-bit picture's own pixels; -b4 reads one byte a pixel,
            // and refuses an 8-bit picture's index above 15.
            source.bits = picture.nibble_pixels ? 4 : 8;
            c.find_index_above_15 = picture.bits_per_pixel == 8 && !picture.nibble_pixels;
            image.len = static_cast<std::uint32_t>((std::uint64_t{w} * h + 1) / 2);
            image.layout = PixelLayout::nibbles;
            break;
        case PixelMode::bits8:
            c.target = settings.rgb332 ? RowTarget::rgb332 : RowTarget::indices;
            image.len = static_cast<std::uint32_t>(std::uint64_t{w} * h);
            image.layout = settings.rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
            break;
        default:  // -b24 or -b32: blue, green, red (and a byte not shown) to RGB565
            c.target = RowTarget::rgb565;
            source = bgr_row(pixel_mode_bits(mode) / 8);
            // A fourth byte that is alpha marks the pixels --transparent replaces, and those
            // the warning counts without it.
            if (picture.alpha_byte && source.step == 4) {
                source.alpha = 3;
                c.count_transparent = settings.transparent < 0;
            }
            image.len = static_cast<std::uint32_t>(2 * std::uint64_t{w} * h);
            image.layout = PixelLayout::rgb565;
            break;
    }
    const bool flip_first = flip && c.target != RowTarget::rgb565;
    if (flip_first) flip_rows(p, stride, h);
    RowConverter rows(c, source, p);
    for (std::size_t y = 0; y < h; ++y) {
        // Stored row y is the device's row h - 1 - y until the rows are reordered.
        rows.put(p + y * stride, flip && !flip_first ? h - 1 - y : y);
    }
    rows.finish();
    if (c.count_transparent) image.picture.transparent_pixels = rows.transparent_pixels();
    if (flip && !flip_first) flip_rows(p, 2 * w, h);
    if (const IndexAbove15& wide = rows.index_above_15(); wide.found) {
        if (above15 != nullptr) *above15 = wide;
        return ImageStatus::unsupported;
    }
    return ImageStatus::ok;
}

bool convert_stored_pixels(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           const char* format, Failure& failure) {
    IndexAbove15 wide;
    const ImageStatus status = convert_pixels(settings, buf, image, &wide);
    if (status == ImageStatus::ok) return true;
    failure = Failure{};
    if (wide.found) {
        failure.kind = FailureKind::index_above_15;
        failure.numbers[0] = wide.x;
        failure.numbers[1] = wide.y;
        failure.numbers[2] = wide.index;
        return false;
    }
    failure.kind = status == ImageStatus::truncated ? FailureKind::truncated_image
                                                    : FailureKind::unsupported_image;
    failure.detail = format;
    return false;
}

}  // namespace pixport

namespace pixport {

namespace {

constexpr std::uint64_t kAreaAlignment = 64;

constexpr std::uint64_t after(std::uint64_t end) {
    return (end + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment;
}

Failure image_refusal(FailureKind kind, const char* format) {
    Failure f;
    f.kind = kind;
    f.detail = format;
    return f;
}

}  // namespace

bool make_stored_picture_whole(ImageBuffer& buf, ImageResult& image, const char* format,
                               Failure& failure) {
    Picture& picture = image.picture;
    if (image.layout != PixelLayout::stored) return true;
    if (picture.colour_bytes != 0) {
        // Red, green, blue (and alpha) rows in place, as for the colour stage.
        RunSettings plain;
        ImageResult colour = image;
        colour.pixel_mode = PixelMode::bits8;
        if (!convert_stored_pixels(plain, buf, colour, format, failure)) return false;
        colour.pixel_mode = image.pixel_mode;
        image = colour;
        image.picture.row_order = RowOrder::top_down;
        image.picture.row_stride = picture.colour_bytes * static_cast<std::uint32_t>(picture.width);
        return true;
    }
    const std::uint32_t bits = picture.bits_per_pixel;
    if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || picture.width < 1 ||
        picture.height < 1) {
        failure = image_refusal(FailureKind::unsupported_image, format);
        return false;
    }
    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const std::uint64_t stride = picture.row_stride;
    if (stride * 8 < std::uint64_t{w} * bits ||
        picture.pixel_offset + stride * h > std::min(buf.loaded, buf.capacity)) {
        failure = image_refusal(FailureKind::truncated_image, format);
        return false;
    }
    const std::uint64_t out = after(buf.loaded);
    if (out + std::uint64_t{w} * h > buf.capacity) {
        failure = image_refusal(FailureKind::unsupported_image, format);
        return false;
    }
    RowConversion c;
    c.target = RowTarget::indices;
    c.width = w;
    RowSource source = index_row();
    source.bits = bits;
    RowConverter rows(c, source, buf.data + out);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t stored = picture.row_order == RowOrder::bottom_up ? h - 1 - y : y;
        rows.put(buf.data + picture.pixel_offset + stored * stride, y);
    }
    rows.finish();
    picture.pixel_offset = static_cast<std::uint32_t>(out);
    picture.row_stride = static_cast<std::uint32_t>(w);
    picture.row_order = RowOrder::top_down;
    picture.bits_per_pixel = 8;
    picture.nibble_pixels = false;
    image.offset = picture.pixel_offset;
    image.len = static_cast<std::uint32_t>(w * h);
    image.layout = PixelLayout::indices8;
    return true;
}

bool convert_whole_picture(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           Failure& failure) {
    Picture& picture = image.picture;
    const bool indexed = picture.colour_bytes == 0;
    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const unsigned in_bytes = indexed ? 1 : picture.colour_bytes;
    const PixelMode mode = image.pixel_mode;

    RowConversion c;
    c.width = w;
    c.table = picture.colour_table;
    c.transparent_entry = picture.transparent_entry;
    c.dither = settings.dither;
    c.transparent = settings.transparent;
    std::uint8_t entry_alpha[256];
    for (unsigned i = 0; i < 256; ++i) entry_alpha[i] = picture.transparent_entry[i] ? 0 : 255;
    c.entry_alpha = entry_alpha;
    RowSource source = index_row();
    if (!indexed) {
        source = {false, 8, in_bytes, 0, 1, 2, in_bytes == 4 ? 3u : kNoChannel};
    }
    PixelLayout layout = PixelLayout::indices8;
    std::uint32_t bits = 8;
    if (settings.raw32_mode) {
        c.target = RowTarget::bgra;
        layout = PixelLayout::bgra32;
        bits = 32;
    } else if (mode == PixelMode::bits4 && indexed) {
        c.target = RowTarget::nibbles;
        c.find_index_above_15 = true;
        layout = PixelLayout::nibbles;
        bits = 4;
    } else if (mode == PixelMode::bits8 && indexed) {
        c.target = settings.rgb332 ? RowTarget::rgb332 : RowTarget::indices;
        layout = settings.rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
    } else if (gives_indices(mode)) {
        // Colours for the colour stage; their alpha only when --transparent tells pixels apart.
        c.target = RowTarget::colour;
        c.colour_bytes = in_bytes == 4 && settings.transparent >= 0 ? 4 : 3;
        layout = PixelLayout::colour;
        bits = 8 * c.colour_bytes;
    } else {
        c.target = RowTarget::rgb565;
        layout = PixelLayout::rgb565;
        bits = 16;
    }
    // Without --transparent the pixels the file marks transparent are converted like the
    // others, and counted for the warning that says so; -B32 keeps their alpha.
    bool any_clear_entry = false;
    for (bool t : picture.transparent_entry) any_clear_entry = any_clear_entry || t;
    c.count_transparent = settings.transparent < 0 && c.target != RowTarget::bgra &&
                          (indexed ? any_clear_entry : in_bytes == 4);

    const std::uint64_t in_area = std::uint64_t{in_bytes} * w * h;
    const std::uint64_t out = after(picture.pixel_offset + in_area);
    const std::uint64_t out_bytes = (std::uint64_t{bits} * w * h + 7) / 8;
    if (out + out_bytes > buf.capacity) {
        failure = Failure{};
        failure.kind = FailureKind::resize_memory;
        failure.numbers[0] = static_cast<std::int64_t>(w);
        failure.numbers[1] = static_cast<std::int64_t>(h);
        failure.numbers[2] = static_cast<std::int64_t>(out_bytes);
        failure.numbers[3] = static_cast<std::int64_t>(buf.capacity > out ? buf.capacity - out : 0);
        return false;
    }
    RowConverter rows(c, source, buf.data + out);
    for (std::size_t y = 0; y < h; ++y) {
        rows.put(buf.data + picture.pixel_offset + y * in_bytes * w, y);
    }
    rows.finish();
    if (const IndexAbove15& wide = rows.index_above_15(); wide.found) {
        failure = Failure{};
        failure.kind = FailureKind::index_above_15;
        failure.numbers[0] = wide.x;
        failure.numbers[1] = wide.y;
        failure.numbers[2] = wide.index;
        return false;
    }
    picture.transparent_pixels = rows.transparent_pixels();
    picture.pixel_offset = static_cast<std::uint32_t>(out);
    picture.bits_per_pixel = bits;
    picture.row_stride = static_cast<std::uint32_t>(std::uint64_t{bits} * w / 8);
    picture.colour_bytes = layout == PixelLayout::colour ? c.colour_bytes : 0;
    image.offset = picture.pixel_offset;
    image.len = static_cast<std::uint32_t>(out_bytes);
    image.layout = layout;
    return true;
}

}  // namespace pixport
