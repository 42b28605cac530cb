// The preview: a PNG of what the device shows, made from the bytes that were written or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "output/job_files.h"

namespace pixport {

struct JobOutput;  // output/job_outputs.h, which holds the preview's source

enum class PreviewLayout {
    rgb565,    // 2 bytes a pixel, little-endian: red 15-11, green 10-5, blue 4-0
    rgb332,    // a byte a pixel: red 7-5, green 4-2, blue 1-0
    indices8,  // a byte a pixel, through the colour table's 256 colours
    indices4,  // two pixels a byte, the left one low, running on across rows; 16 colours
    bgrx32,    // 4 bytes a pixel: blue, green, red and a byte the device does not show
    bgra32,    // 4 bytes a pixel: blue, green, red, alpha, shown over the checkerboard
    tiles,     // tiles of one byte a pixel, placed by a map of tile indices
};

struct PreviewSource {
    PreviewLayout layout = PreviewLayout::rgb565;
    std::int32_t width = 0;  // pixels of the picture shown
    std::int32_t height = 0;
    // The payload, or for tiles the tile set's bytes; bytes past its end show as 0.
    std::span<const std::uint8_t> bytes;
    // 256 entries of blue, green, red, reserved.
    const std::uint8_t* colour_table = nullptr;
    // Tiles: tile (r, c) of the picture is map[r * map_row + c]; with map_low_bytes only the
    // entry's low 8 bits, as a one-byte map holds it. tile_rgb332: the tile bytes are RGB332
    // colours rather than indices into the colour table.
    std::span<const std::uint16_t> map;
    std::size_t map_row = 0;
    std::size_t tile_width = 0;  // a tile's pixels, as the tile stage cuts it
    std::size_t tile_height = 0;
    bool map_low_bytes = false;
    bool tile_rgb332 = false;
    // --transparent: pixels of this value (an index, an RGB565 value or an RGB332 byte, as
    // the layout holds them) show the checkerboard; -1: none.
    std::int32_t transparent = -1;
};

// The checkerboard transparency is shown over: 8 x 8 squares, light where x / 8 + y / 8 is
// even, dark where it is odd.
constexpr std::uint8_t checkerboard(std::size_t x, std::size_t y) {
    return (x / 8 + y / 8) % 2 == 0 ? 0xC0 : 0x80;
}

// Adds the preview PNG to the job's set `files` as `name`. False with `failure` ("Can't Save"
// and the system's code) when it cannot be written. The source's width and height are at
// least 1, and so are a tiled source's tile width and height.
bool write_preview(JobFiles& files, const std::string& name, const PreviewSource& source,
                   Failure& failure);

// --preview: when every file before it was written, the preview of what was written or
// sent; a note instead when the bytes are no picture.
JobOutput preview_output();

}  // namespace pixport
