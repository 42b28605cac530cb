// The PNG decoder a platform provides: libspng on Linux, the Windows Imaging Component on
// Windows. Each hands back the pixel rows top-down in a layout it describes, so the reader in
// png.cpp turns either into the same device data. Only the build picks the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pixport {

// What the IHDR chunk says, read by png.cpp before any decoder runs.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bit_depth = 0;    // 1, 2, 4, 8 or 16
    std::uint32_t colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    bool interlaced = false;
};

inline constexpr unsigned kNoAlpha = ~0u;

// How a decoded row holds its pixels.
struct PngRowLayout {
    bool indices = false;  // palette indices or grey levels; otherwise colours
    // Index rows: 1, 2 or 4 bits a pixel, packed with the leftmost pixel in the highest bits of
    // its byte; or 8: the index is the byte at `red` of each pixel's `step` bytes (a 16-bit grey
    // sample gives its high byte).
    unsigned bits = 8;
    unsigned step = 1;  // bytes from one pixel to the next (bits 8 and colour rows)
    // Colour rows: the offset in a pixel of each channel's most significant byte.
    unsigned red = 0, green = 0, blue = 0, alpha = kNoAlpha;
    std::size_t row_bytes = 0;  // bytes of one decoded row
    // 16-bit samples: from a sample's high byte to its low byte (1 when big-endian, -1 when
    // little-endian); 0 for samples of 8 bits or fewer.
    int low = 0;
};

// The colours of a palette image, alpha from its tRNS chunk (255 where it gives none).
struct PngPalette {
    std::uint32_t entries = 0;
    std::uint8_t rgba[256][4] = {};
};

struct PngDecoder;  // one decode in progress, owned by the backend

// Bytes of working space the backend needs beside the rows for a picture with this header
// (0 when it keeps no more than a row). The caller checks that they fit before opening. A
// backend that needs it (an interlaced image arrives in passes, not rows) keeps the decoded
// rows there in order, top first, all of equal length, and hands each over from there: once a
// row has been handed over its bytes are free, and the caller may write its output over them.
std::size_t png_decoder_scratch_bytes(const PngHeader& header);

// Bytes the backend keeps of its own for a picture with this header (a decoder that holds the
// whole decoded picture), and the most it may take; 0 and 0 when it keeps no more than a row.
// The caller refuses a picture beyond the bound before opening.
struct PngDecoderCopy {
    std::uint64_t bytes = 0;
    std::uint64_t limit = 0;
};
PngDecoderCopy png_decoder_copy(const PngHeader& header);

// Starts decoding the PNG held in `file` (only the chunks the tool uses; a palette's tRNS
// included, a grey or RGB picture's tRNS left out: the reader applies that itself); `scratch` holds
// png_decoder_scratch_bytes bytes. Fills the row layout and, for a palette image, the palette.
// Returns nullptr with the decoder's words in `error` when the file cannot be decoded.
PngDecoder* png_decoder_open(std::span<const std::uint8_t> file, const PngHeader& header,
                             std::span<std::uint8_t> scratch, PngRowLayout& layout,
                             PngPalette& palette, std::string& error);

// Decodes the next row, top first, into `row` (layout.row_bytes bytes). Returns false with
// the decoder's words in `error` when the data is damaged.
bool png_decoder_next_row(PngDecoder& decoder, std::uint8_t* row, std::string& error);

void png_decoder_close(PngDecoder* decoder);

}  // namespace pixport
