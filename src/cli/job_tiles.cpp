#include "cli/job_steps.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/job_checks.h"
#include "output/run_notes.h"

namespace pixport {

// What the device shows of the bytes the job wrote or sent: the payload in the layout the
// settings made, or the tiles placed by the map as written. False when the bytes are no
// picture (a raw job, or a bit count kept as stored) or the picture has no pixel.
bool preview_source_for(const RunSettings& s, const ImageResult& image,
                        std::span<const std::uint8_t> payload, const TileWork* tiles,
                        PreviewSource& src) {
    const Picture& picture = image.picture;
    src.colour_table = picture.colour_table;
    src.transparent = s.transparent;
    src.width = picture.width;
    src.height = picture.height;
    src.bytes = payload;
    if (tiles != nullptr) {
        const TileMap& map = tiles->map;
        src.layout = PreviewLayout::tiles;
        src.bytes = tile_set_bytes(tiles->set);
        // Tile bytes are what the conversion left: RGB332 colours after -332, else indices.
        src.tile_rgb332 = image.pixel_mode == PixelMode::bits8 && s.rgb332;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        src.tile_width = kTileWidth;
        src.tile_height = kTileHeight;
        if (tiles->output == TileOutput::map_128) {
            // The part of the 128x128 map the picture's whole tiles cover.
            columns = picture.width / kTileWidth;
            rows = picture.height / kTileHeight;
            src.map = {map.entries, kMap128Entries};
            src.map_row = kMap128Side;
            src.map_low_bytes = true;
        } else {
            columns = map.map_width;
            rows = map.map_height;
            src.map = {map.entries,
                       static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)};
            src.map_row = static_cast<std::size_t>(columns);
        }
        src.width = kTileWidth * columns;
        src.height = kTileHeight * rows;
    } else {
        switch (image.layout) {
            case PixelLayout::bgrx32: src.layout = PreviewLayout::bgrx32; break;
            // A PNG's fourth byte is its alpha; a BMP's is often only padding.
            case PixelLayout::bgra32: src.layout = PreviewLayout::bgra32; break;
            case PixelLayout::rgb565: src.layout = PreviewLayout::rgb565; break;
            case PixelLayout::rgb332: src.layout = PreviewLayout::rgb332; break;
            case PixelLayout::indices8: src.layout = PreviewLayout::indices8; break;
            case PixelLayout::nibbles: src.layout = PreviewLayout::indices4; break;
            case PixelLayout::raw:
            case PixelLayout::colour:
            case PixelLayout::stored: return false;
        }
    }
    return src.width > 0 && src.height > 0;
}

// Cuts the tiles of a tile output; `work` keeps them for the tile files and the preview.
bool cut_tiles(const CommandLine& cmd, JobIo& io, const ImageResult& image, TileWorkPtr& work,
               TileProducts& tiles) {
    Failure failure;
    work.reset(create_tile_work());
    if (!work) return report(io, failure_of(FailureKind::tile_memory, cmd.output_name));
    if (!prepare_tile_output(cmd.settings, io.buffer, image, cmd.output_name, *work, failure,
                             io.err, !cmd.c_source)) {
        note_tile_refusal(io.report, map_128_entries(cmd.settings), failure);
        return report(io, failure);
    }
    if (io.report != nullptr) {
        TileCounts counts;
        counts.distinct = work->set.tile_count;
        if (work->output == TileOutput::map_128) {
            counts.total = std::int64_t{image.picture.width / kTileWidth} *
                           (image.picture.height / kTileHeight);
            counts.map_entries = static_cast<std::int64_t>(kMap128Entries);
        } else {
            counts.total = std::int64_t{work->map.map_width} * work->map.map_height;
            counts.map_entries = counts.total;
        }
        note_tiles(io.report, counts);
    }
    const TileMap& map = work->map;
    tiles.tiles = tile_set_bytes(work->set);
    if (work->output == TileOutput::map_128) {
        tiles.map = {map.entries, kMap128Entries};
    } else {
        tiles.map_width = map.map_width;
        tiles.map_height = map.map_height;
        tiles.map = {map.entries, static_cast<std::size_t>(map.map_width) *
                                      static_cast<std::size_t>(map.map_height)};
    }
    return true;
}

}  // namespace pixport
