// The PNG reader: decodes a PNG held in the image buffer straight into the device layout the
// settings ask for, beside the file, and describes the result as a Picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"
#include "image/readers.h"

namespace pixport {

// Whether the loaded file starts with the 8-byte PNG signature.
bool is_png(const ImageBuffer& buf);

// The reader table's face of this reader (readers.h); read_png is its read.
bool claims_png(std::span<const std::uint8_t> file);  // the signature
ImageFacts describe_png(std::span<const std::uint8_t> file);

// Decodes the PNG in the buffer's loaded bytes into the layout the settings select (see the
// README's table): index images give their indices, colour images RGB565, or for -b8 and -b4
// red, green, blue (and alpha with --transparent) for the colour stage (PixelLayout::colour,
// picture.colour_bytes), -B32 blue, green, red, alpha; rows top-down without padding. The output
// lies after the file in the buffer. On success fills `image`: the output's offset and length, the
// pixel mode in effect (in automatic mode 4, 8 or 24, as for the BMP of the same picture), the
// layout and the picture. On failure fills `failure` (its kind and detail; the driver names the
// input); `image` is then unchanged, and nothing past the file is allocated or touched when the
// refusal comes before decoding.
bool read_png(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure);

// The one transparent colour of a grey or RGB picture (its tRNS chunk), at the file's bit depth.
struct PngColourKey {
    bool present = false;
    std::uint16_t grey = 0;
    std::uint16_t red = 0, green = 0, blue = 0;
};

// A chunk type as console text: its four letters, or hex ("0x1b5b324a") when they are not
// letters, so no byte of the file reaches the console as it is.
std::string printable_chunk_type(const std::uint8_t* type);

// Walks the chunks of the PNG file of `size` bytes at `file` up to its IEND: checks every
// chunk's CRC (unless `check_crc` is false) and moves the chunks the decoders need (the
// critical ones, and a palette's tRNS) together in place, dropping every other one unread
// (text, ICC profiles, ...), so metadata of any size or number costs one pass and no memory.
// The tRNS colour of a grey or RGB picture goes to `key`. An IDAT after another chunk that
// followed the image data is refused: the data must be one run of IDAT chunks. Returns the
// kept file's length, or 0 with what is wrong in `error`.
std::size_t keep_used_chunks(std::uint8_t* file, std::size_t size, PngColourKey& key,
                             std::string& error, bool check_crc);

}  // namespace pixport
