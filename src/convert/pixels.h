// In-place pixel conversions into the device's layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dither.h"
#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// Rewrites the picture's pixel area into the device layout that image.pixel_mode and the
// settings select (rows top-down and unpadded from the same offset), through the row converter,
// and sets image.len and image.layout to the result. Returns a status other than ok (and
// changes nothing) when a pass would reach outside the file or the buffer. An 8-bit picture
// packed to 4 bits (-b4) whose index is above 15 is refused as unsupported, with the first such
// pixel in `above15` (when given); its pixel area is then left part converted.
ImageStatus convert_pixels(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           IndexAbove15* above15 = nullptr);

// convert_pixels with its refusal as the failure the driver prints (it names the input): the
// first index above 15 of -b4, or "Unsupported" / "Truncated" and `format`, the name of the
// format the reader read ("BMP").
bool convert_stored_pixels(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           const char* format, Failure& failure);

// The passes convert_pixels is built from. Each works in place on the bytes it is given and
// touches nothing outside the range its arguments describe.

// Exchanges row y with row rows - 1 - y for every y below rows / 2; rows are row_bytes long.
void flip_rows(std::uint8_t* data, std::size_t row_bytes, std::size_t rows);

// Packs one-byte pixels two to a byte: byte i = byte 2i + 16 x byte 2i+1 (mod 256), so the
// left pixel lands in the low nibble. An odd last pixel is paired with 0. Returns the packed
// length, (pixels + 1) / 2. The positions after the packed image, up to `pixels` in all, go on
// pairing the bytes that follow the image as far as both lie inside the `available` bytes from
// `data`; a tile cut or a raw-32 payload that follows this pass reads them.
std::size_t pack_nibbles(std::uint8_t* data, std::size_t pixels, std::size_t available);

// Replaces each of `count` palette indices by the RGB332 value of its colour-table entry
// (256 entries of blue, green, red, reserved): bits 7-5 red, 4-2 green, 1-0 blue.
void apply_rgb332(std::uint8_t* data, std::size_t count, const std::uint8_t (&table)[1024]);

// Reduces `pixels` pixels of `step` (3 or 4) bytes blue, green, red(, ignored) at `src` to
// RGB565 stored low byte first at `dst`. `dst` may be `src` or lie before it: every pixel is
// read before the bytes it shares with the output are written.
void to_rgb565(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, unsigned step);

// to_rgb565 with the ordered dither, for pixels that lie in one row of the device's picture:
// pixel i at column i of row `row`.
void to_rgb565_dithered(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        unsigned step, std::size_t row);

// apply_rgb332 with the ordered dither on the colour of each pixel's table entry; the
// `count` pixels are rows of `width` from the top of the device's picture, so two pixels of
// one index may get different values.
void apply_rgb332_dithered(std::uint8_t* data, std::size_t count, std::size_t width,
                           const std::uint8_t (&table)[1024]);

// The colour stage's helpers: they turn pixels between the device's index layouts and the
// colour pixels the colour stage reads (red, green, blue and, with 4 bytes, alpha).

// Unpacks `pixels` 4-bit indices packed two a byte (the left one low) into one byte each, in
// place from the back; `data` must hold `pixels` bytes.
void unpack_nibbles(std::uint8_t* data, std::size_t pixels);

// Replaces `pixels` indices (one a byte) by their colour-table colours, red, green, blue, and
// with `bytes` 4 an alpha of 0 for a transparent entry and 255 for any other; in place from
// the back, so `data` must hold `bytes` x `pixels` bytes.
void expand_indices(std::uint8_t* data, std::size_t pixels, unsigned bytes,
                    const std::uint8_t (&table)[1024], const bool (&transparent)[256]);

// Replaces `pixels` colour pixels of `bytes` (3 or 4) each by their RGB332 byte, in place from
// the front: rows of `width` from the top of the device's picture, with the ordered dither
// when `dither`. With 4 bytes a pixel whose alpha is below 128 becomes `transparent` instead,
// when that is not negative.
void rgb_to_rgb332(std::uint8_t* data, std::size_t pixels, std::size_t width, unsigned bytes,
                   bool dither, std::int32_t transparent);

// A picture a reader left as stored rows (PixelLayout::stored) made whole, as a stage before
// the conversion wants it (RunSettings::whole_picture): colour pixels become red, green, blue
// rows in place; indices of 1 to 8 bits become one index a byte, top-down, written after the
// loaded file. image.layout becomes colour or indices8; image.pixel_mode is kept. Refused as
// "Unsupported" or "Truncated" `format` when the rows are neither or do not lie in the file.
bool make_stored_picture_whole(ImageBuffer& buf, ImageResult& image, const char* format,
                               Failure& failure);

// Converts a whole picture (colour pixels with picture.colour_bytes 3 or 4, or indices8, rows
// top-down without padding) into what the reader would have left for image.pixel_mode and the
// settings: the device's layout through the row converter, or colour pixels (with alpha only
// for --transparent) and indices for the colour stage. The result is written after the
// picture; image.offset, len and layout describe it. A -b4 index above 15 is refused.
bool convert_whole_picture(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                           Failure& failure);

}  // namespace pixport
