// The two tile map outputs: the 128x128 one-byte map followed by the tiles (-7), and the tile
// file plus a separate map file of 16-bit entries (-m8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/image_buffer.h"
#include "core/run_settings.h"
#include "core/picture.h"
#include "tiles/tile_set.h"

namespace pixport {

inline constexpr std::size_t kTileMapEntries = 4194304;
inline constexpr std::int32_t kMap128Side = 128;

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

// Whether the settings make the output step write tiles instead of the payload: binary output
// with -7 or -m8 (-7 wins when both are given).
bool tile_output_selected(const RunSettings& settings);

// Cuts every whole tile of the image (pixel rows of picture.width bytes from settings.skip) in
// row-major order and checks every limit, before any output file is opened. Prints one failure
// line on `console` and returns false when the job must be refused; the warning for a one-byte
// map of more than 256 tiles goes to `warnings`.
bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf,
                         const Picture& picture, const std::string& output_name, TileWork& work,
                         std::FILE* console, std::FILE* warnings);

enum class TileWriteResult {
    ok,
    output_failed,  // the output file could not be written ("Can't Save" printed); go on
    map_failed,     // the map file could not be created ("Error creating" printed); stop
};

// Writes the 128x128 map (low 8 bits of each index) and then the tile data to `output_name`.
// False after a "Can't Save" line.
bool write_tile_map_128(const TileWork& work, const std::string& output_name, std::FILE* console);

// Writes the tile data to `output_name` and commits it; then renames the name's last three
// characters to "map" and writes the map file there: map_width and map_height as 16-bit
// values, then one 16-bit index per tile, row by row, all little-endian. When the tile file
// fails, the name is left as it was and no map file is made.
TileWriteResult write_tiles_and_map(const TileWork& work, std::string& output_name,
                                    std::FILE* console);

// Writes what prepare_tile_output cut, by the output it chose.
TileWriteResult write_tile_output(const RunSettings& settings, const TileWork& work,
                                  std::string& output_name, std::FILE* console);

}  // namespace pixport
