// The two tile map outputs: the 128x128 one-byte map followed by the tiles (-7), and the tile
// file plus a separate map file of 16-bit entries (-m8).
#pragma once

#include <cstdio>
#include <string>

#include "cli/image_buffer.h"
#include "cli/run_settings.h"
#include "convert/bmp.h"

namespace pixport {

// The cut tiles and the map, kept between the cut and the write.
struct TileWork;

// Allocates the tile set and the map for one run (about 8 MiB); nullptr when memory is short.
TileWork* create_tile_work();
void destroy_tile_work(TileWork* work);

// Whether the settings make the output step write tiles instead of the payload.
bool tile_output_selected(const RunSettings& settings);

// Cuts every whole tile and checks every limit, before any output file is opened. Prints a
// failure line on `console` and returns false when the job must be refused; warnings go to
// `warnings`.
bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf, const BmpGeometry& geo,
                         TileWork& work, std::FILE* console, std::FILE* warnings);

enum class TileWriteResult {
    ok,
    output_failed,  // the output file could not be written ("Can't Save" printed); go on
    map_failed,     // the map file could not be created ("Error creating" printed); stop
};

// Writes what prepare_tile_output cut. The map-file output renames `output_name`'s last three
// characters to "map" for the map file; the palette then follows the changed name.
TileWriteResult write_tile_output(const RunSettings& settings, const TileWork& work,
                                  std::string& output_name, std::FILE* console);

}  // namespace pixport
