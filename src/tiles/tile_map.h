// The tile stage: cuts the image into the tile set and the tile map that the two tile map
// outputs hold, the 128x128 one-byte map followed by the tiles (-7), and the tile file plus a
// separate map file of 16-bit entries (-m8). It opens no file: output/tile_files.h writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "tiles/tile_set.h"

namespace pixport {

inline constexpr std::size_t kTileMapEntries = 4194304;
inline constexpr std::int32_t kMap128Side = 128;
inline constexpr std::size_t kMap128Entries = std::size_t{kMap128Side} * kMap128Side;

// The grid of tile indices, row by row. The 128x128 map keeps tile (r, c) at r * 128 + c; the
// map file's grid keeps it at r * map_width + c. Positions no tile writes stay 0.
struct TileMap {
    std::uint16_t entries[kTileMapEntries];
    std::int32_t map_width;   // grid columns of the map file
    std::int32_t map_height;  // grid rows of the map file
};

enum class TileOutput {
    none,
    map_128,        // -7: 16384 map bytes, then the tiles, in the output file
    tiles_and_map,  // -m8: the tiles in the output file, the map in "<name minus 3>map"
};

// The cut tiles and the map, kept between the cut and the write.
struct TileWork {
    TileOutput output;
    TileSet set;
    TileMap map;
};

// Allocates a zeroed tile set and map for one run (about 8 MiB); nullptr when memory is short.
TileWork* create_tile_work();
void destroy_tile_work(TileWork* work);

// Whether one of the last three characters of the output name ends a folder ("/", and "\\" or
// ":" on Windows): the map file's name, those three replaced by "map", would leave the folder.
bool ends_in_folder_part(const std::string& output_name);

// Whether the settings make the output step write tiles instead of the payload: binary output
// with -7 or -m8 (-7 wins when both are given).
bool tile_output_selected(const RunSettings& settings);

// The limits the picture's size alone decides, before any pixel is converted: a grid over the
// 128x128 map (-7) or the map file's entries (-m8), and without -r1 more tiles than the set
// holds. The failure as the tile stage gives it, or none.
Failure check_tile_grid(const RunSettings& settings, std::int64_t width, std::int64_t height);

// Cuts every whole tile of the image (pixel rows of picture.width bytes from image.offset) in
// row-major order and checks every limit, before any output file is opened. False with
// `failure` when the job must be refused; the warning for a one-byte map of more than 256 tiles
// goes to `warnings`. Without `map_file` (a C header holds -m8's map) no map file is named
// from `output_name`, so its name is not checked.
bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf,
                         const ImageResult& image, const std::string& output_name, TileWork& work,
                         Failure& failure, std::FILE* warnings, bool map_file = true);

}  // namespace pixport
