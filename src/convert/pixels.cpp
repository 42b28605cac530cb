#include "convert/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/device_colour.h"

namespace pixport {

namespace {

// Moves rows stored `stride` bytes apart together so that they follow one another without
// padding. Each row moves towards the front, so one forward sweep does it.
void strip_row_padding(std::uint8_t* data, std::size_t stride, std::size_t row_bytes,
                       std::size_t rows) {
    if (stride == row_bytes) return;
    for (std::size_t y = 1; y < rows; ++y) {
        std::memmove(data + y * row_bytes, data + y * stride, row_bytes);
    }
}

// Turns rows of 4-bit pixels as a BMP stores them (left pixel in the high nibble, rows padded)
// into one continuous run with the left pixel in the low nibble. The output byte written never
// lies after the stored byte just read, so the sweep works in place.
void repack_nibble_rows(std::uint8_t* data, std::size_t stride, std::size_t width,
                        std::size_t rows) {
    const std::size_t pairs = width / 2;
    const bool odd = width % 2 != 0;
    std::size_t out = 0;
    bool pending = false;  // a left-over pixel waits in `low` for its partner
    unsigned low = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data + y * stride;
        if (!pending) {
            for (std::size_t k = 0; k < pairs; ++k) {
                const unsigned b = row[k];
                data[out++] = static_cast<std::uint8_t>((b >> 4) | (b << 4));
            }
            if (odd) {
                low = row[pairs] >> 4;
                pending = true;
            }
        } else {
            for (std::size_t k = 0; k < pairs; ++k) {
                const unsigned b = row[k];
                data[out++] = static_cast<std::uint8_t>(low | (b & 0xF0u));
                low = b & 0x0Fu;
            }
            if (odd) {
                data[out++] = static_cast<std::uint8_t>(low | (row[pairs] & 0xF0u));
                pending = false;
            }
        }
    }
    if (pending) data[out] = static_cast<std::uint8_t>(low);  // the last pixel, paired with 0
}

// One pixel at a time; every pixel is read before its output is written.
void rgb565_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                  std::size_t step) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = src + i * step;
        const std::uint32_t v =
            rgb565_of_bgr(s[0] | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16);
        dst[2 * i] = static_cast<std::uint8_t>(v);
        dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

// 3-byte pixels: one 8-byte load holds two whole pixels, which are spread into the two 32-bit
// halves of a word and reduced together. The load stops short of the last pixel of the run,
// so nothing past the run's last byte is read, and the 4 bytes written lie before the next
// pixel still to be read.
void rgb565_from_24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 3 <= pixels; i += 2) {
            std::uint64_t two;
            std::memcpy(&two, src + 3 * i, sizeof two);
            const std::uint64_t lanes = (two & 0xFFFFFFu) | ((two << 8) & 0xFFFFFF00000000u);
            const std::uint64_t v = ((lanes >> 8) & 0x0000F8000000F800u) |
                                    ((lanes >> 5) & 0x000007E0000007E0u) |
                                    ((lanes >> 3) & 0x0000001F0000001Fu);
            const auto out = static_cast<std::uint32_t>(v | (v >> 16));
            std::memcpy(dst + 2 * i, &out, sizeof out);
        }
    }
    rgb565_bytes(dst + 2 * i, src + 3 * i, pixels - i, 3);
}

// 4-byte pixels: blocks go through local arrays, so a block is read whole before its output
// is written (the in-place case stays well defined) and the loop over a block vectorises.
void rgb565_from_32(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::size_t kBlock = 64;
        for (; i + kBlock <= pixels; i += kBlock) {
            std::uint32_t in[kBlock];
            std::uint16_t out[kBlock];
            std::memcpy(in, src + 4 * i, sizeof in);
            for (std::size_t k = 0; k < kBlock; ++k)
                out[k] = static_cast<std::uint16_t>(rgb565_of_bgr(in[k]));
            std::memcpy(dst + 2 * i, out, sizeof out);
        }
    }
    rgb565_bytes(dst + 2 * i, src + 4 * i, pixels - i, 4);
}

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
// as red, green, blue rows without padding from the same place. 24- and 32-bit pixels and
// 16-bit ones of a picture one pixel wide shrink, so one forward sweep does it; other 16-bit
// rows grow, and a sweep from the back never writes over a pixel still to be read (an output
// row of 3 x width bytes is at least as long as a stored one, padding included).
void colour_rows_to_rgb(std::uint8_t* data, std::size_t stride, std::size_t width, std::size_t rows,
                        const Picture& picture) {
    const unsigned step = picture.bits_per_pixel / 8;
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
        }
    };
    const auto convert = [&](std::size_t y, std::size_t x) {
        std::uint8_t rgb[3];
        pixel_rgb(data + y * stride + x * step, rgb);
        std::memcpy(data + 3 * (y * width + x), rgb, 3);
    };
    if (3 * width <= stride) {
        for (std::size_t y = 0; y < rows; ++y) {
            for (std::size_t x = 0; x < width; ++x) convert(y, x);
        }
    } else {
        for (std::size_t y = rows; y-- > 0;) {
            for (std::size_t x = width; x-- > 0;) convert(y, x);
        }
    }
}

constexpr std::uint8_t rgb332_byte(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>(((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6));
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
        } else if (dither) {
            v = rgb332_byte(dithered(p[0], dither_offset(x, y, 5)),
                            dithered(p[1], dither_offset(x, y, 5)),
                            dithered(p[2], dither_offset(x, y, 6)));
        } else {
            v = rgb332_byte(p[0], p[1], p[2]);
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
    // The offsets of the row's four columns; red and blue drop 3 bits, green 2.
    unsigned red_blue[4];
    unsigned green[4];
    for (std::size_t x = 0; x < 4; ++x) {
        red_blue[x] = dither_offset(x, row, 3);
        green[x] = dither_offset(x, row, 2);
    }
    // Every pixel is read before its output is written, so dst may be src or lie before it.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = src + i * step;
        const std::uint32_t b = dithered(p[0], red_blue[i % 4]);
        const std::uint32_t g = dithered(p[1], green[i % 4]);
        const std::uint32_t r = dithered(p[2], red_blue[i % 4]);
        const std::uint32_t v = rgb565_of(r, g, b);
        dst[2 * i] = static_cast<std::uint8_t>(v);
        dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void apply_rgb332_dithered(std::uint8_t* data, std::size_t count, std::size_t width,
                           const std::uint8_t (&table)[1024]) {
    if (width == 0) return;
    // One table of the 256 dithered values for each of the matrix's 16 places.
    std::uint8_t lookup[16][256];
    for (std::size_t place = 0; place < 16; ++place) {
        const std::size_t x = place % 4;
        const std::size_t y = place / 4;
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint32_t blue = dithered(table[4 * k], dither_offset(x, y, 6));
            const std::uint32_t green = dithered(table[4 * k + 1], dither_offset(x, y, 5));
            const std::uint32_t red = dithered(table[4 * k + 2], dither_offset(x, y, 5));
            lookup[place][k] = rgb332_of(red, green, blue);
        }
    }
    for (std::size_t i = 0, x = 0, y = 0; i < count; ++i) {
        data[i] = lookup[(y % 4) * 4 + x % 4][data[i]];
        if (++x == width) {
            x = 0;
            ++y;
        }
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
    std::uint8_t lookup[256];
    for (std::size_t k = 0; k < 256; ++k) {
        lookup[k] = rgb332_of(table[4 * k + 2], table[4 * k + 1], table[4 * k]);
    }
    for (std::size_t i = 0; i < count; ++i) data[i] = lookup[data[i]];
}

void to_rgb565(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, unsigned step) {
    if (step == 3) {
        rgb565_from_24(dst, src, pixels);
    } else {
        rgb565_from_32(dst, src, pixels);
    }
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

ImageStatus convert_pixels(const RunSettings& settings, ImageBuffer& buf, ImageResult& image) {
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
    if (picture.colour_bytes == 3 && !raw32) {
        // A colour picture read for indices: red, green, blue rows for the colour stage.
        const std::uint64_t bits = picture.bits_per_pixel;
        if ((bits != 16 && bits != 24 && bits != 32) || mode_row < w * bits / 8) {
            return ImageStatus::unsupported;
        }
        if (3 * std::uint64_t{w} * h > available) return ImageStatus::unsupported;
        const auto stored_row = static_cast<std::size_t>(mode_row);
        if (picture.row_order == RowOrder::bottom_up) flip_rows(p, stored_row, h);
        colour_rows_to_rgb(p, stored_row, w, h, picture);
        image.len = static_cast<std::uint32_t>(3 * std::uint64_t{w} * h);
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
        image.layout = PixelLayout::bgrx32;
        return ImageStatus::ok;
    }

    switch (mode) {
        case PixelMode::bits4:
            if (flip) flip_rows(p, stride, h);
            if (picture.nibble_pixels) {
                repack_nibble_rows(p, stride, w, h);
            } else {
                strip_row_padding(p, stride, w, h);
                pack_nibbles(p, w * h, available);
            }
            image.len = static_cast<std::uint32_t>((std::uint64_t{w} * h + 1) / 2);
            image.layout = PixelLayout::nibbles;
            break;
        case PixelMode::bits8:
            if (flip) flip_rows(p, stride, h);
            strip_row_padding(p, stride, w, h);
            if (settings.rgb332) recolour(settings, picture, area, p, w * h);
            image.len = static_cast<std::uint32_t>(std::uint64_t{w} * h);
            image.layout = settings.rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
            break;
        default:  // -b24 or -b32: every row shrinks to 2 bytes a pixel, then the rows are reordered
            for (std::size_t y = 0; y < h; ++y) {
                std::uint8_t* dst = p + y * 2 * w;
                const std::uint8_t* src = p + y * stride;
                if (dither) {
                    // Stored row y is the device's row h - 1 - y once the rows are reordered.
                    to_rgb565_dithered(dst, src, w, pixel_mode_bits(mode) / 8,
                                       flip ? h - 1 - y : y);
                } else {
                    to_rgb565(dst, src, w, pixel_mode_bits(mode) / 8);
                }
            }
            if (flip) flip_rows(p, 2 * w, h);
            image.len = static_cast<std::uint32_t>(2 * std::uint64_t{w} * h);
            image.layout = PixelLayout::rgb565;
            break;
    }
    return ImageStatus::ok;
}

}  // namespace pixport
