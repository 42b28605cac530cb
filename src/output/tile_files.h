// The tile outputs' files, written from what the tile stage left in memory: the 128x128 map
// followed by the tiles in one file (-7), or the tile file and a separate map file (-m8).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "output/job_files.h"
#include "output/job_outputs.h"

namespace pixport {

enum class TileWriteResult {
    ok,
    output_failed,  // the output file could not be written ("Can't Save"); go on
    map_failed,     // the map file could not be created ("Error creating"); stop
};

// The map file's grid: `width` x `height` tile indices, row by row.
struct MapGrid {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::span<const std::uint16_t> entries;
};

// Adds to the job's set `files` the 128x128 map, one byte per entry (the low 8 bits of each
// of the 16384 indices in `map`), followed by `tiles` (64 bytes per tile), as `output_name`.
// False with `failure` ("Can't Save" and the system's code) when it could not be written.
bool write_tile_map_128(JobFiles& files, std::span<const std::uint16_t> map,
                        std::span<const std::uint8_t> tiles, const std::string& output_name,
                        Failure& failure);

// The map file's name: the output name with its last three characters replaced by "map";
// empty for a name shorter than three characters.
std::string map_file_name(const std::string& output_name);

// Adds `tiles` to the set as `output_name`; then changes the name to map_file_name and adds
// the map file under it: the grid's width and height as 16-bit values, then one 16-bit index
// per tile, row by row, all little-endian. When the tile file fails, the name is left as it
// was and no map file is made. Any result but ok comes with `failure`.
TileWriteResult write_tiles_and_map(JobFiles& files, std::span<const std::uint8_t> tiles,
                                    const MapGrid& map, std::string& output_name, Failure& failure);

// The two tile outputs of binary output, in the payload's place: -7 and -m8.
JobOutput tile_map_128_output();
JobOutput tiles_and_map_output();

}  // namespace pixport
