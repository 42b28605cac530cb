// The steps of one job that job.cpp runs in order, each in a file of its own: the load and the
// image stages (job_load.cpp), the tiles and what the preview shows (job_tiles.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "cli/job.h"
#include "core/failure.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "output/job_outputs.h"
#include "tiles/tile_map.h"

namespace pixport {

struct CommandLine;
struct CommandLineFacts;
struct PaletteColours;

// The tile work of one job, when the output step writes tiles.
struct TileWorkDeleter {
    void operator()(TileWork* work) const { destroy_tile_work(work); }
};
using TileWorkPtr = std::unique_ptr<TileWork, TileWorkDeleter>;

// Prints the failure's line (and its reason line) on the job's console; false, for the caller
// to return.
bool report(JobIo& io, const Failure& failure);

// The 128x128 map's entries for a -7 job, for the summary; 0 for any other.
std::int64_t map_128_entries(const RunSettings& s);

// The load, the image stages and the final payload window, with the lines that frame them:
// the echo of the command line's window and address, "len=", and "newlen=". False after a
// failure line.
bool load_and_convert(const CommandLine& cmd, const CommandLineFacts& facts, bool tile_job,
                      const PaletteColours& palette, JobIo& io, ImageResult& image);

// Cuts the tiles of a tile output; `work` keeps them for the tile files and the preview.
bool cut_tiles(const CommandLine& cmd, JobIo& io, const ImageResult& image, TileWorkPtr& work,
               TileProducts& tiles);

// What the device shows of the bytes the job wrote or sent: the payload in the layout the
// settings made, or the tiles placed by the map as written. False when the bytes are no
// picture (a raw job, or a bit count kept as stored) or the picture has no pixel.
bool preview_source_for(const RunSettings& s, const ImageResult& image,
                        std::span<const std::uint8_t> payload, const TileWork* tiles,
                        PreviewSource& src);

}  // namespace pixport
