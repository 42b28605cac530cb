#include "tiles/tile_map.h"

#include <filesystem>
#include <new>

namespace pixport {

TileWork* create_tile_work() { return new (std::nothrow) TileWork{}; }
void destroy_tile_work(TileWork* work) { delete work; }

bool ends_in_folder_part(const std::string& output_name) {
    // Windows also takes a backslash, and a colon after a drive letter, as the end of a folder.
    constexpr bool windows_names = std::filesystem::path::preferred_separator == '\\';
    const std::size_t from = output_name.size() < 3 ? 0 : output_name.size() - 3;
    for (std::size_t i = from; i < output_name.size(); ++i) {
        const char c = output_name[i];
        if (c == '/' || (windows_names && (c == '\\' || c == ':'))) return true;
    }
    return false;
}

bool tile_output_selected(const RunSettings& settings) {
    return settings.binary_output != 0 && (settings.tile_map_128 != 0 || settings.map_mode != 0);
}

bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf,
                         const Picture& picture, const std::string& output_name, TileWork& work,
                         std::FILE* console, std::FILE* warnings) {
    work.output = settings.tile_map_128 != 0 ? TileOutput::map_128 : TileOutput::tiles_and_map;
    const bool map_128 = work.output == TileOutput::map_128;
    const bool dedup = settings.dedup_tiles != 0;
    // Whole tiles only: the last width % 8 columns and height % 8 rows belong to no tile.
    const std::int32_t columns = picture.width > 0 ? picture.width / 8 : 0;
    const std::int32_t rows = picture.height > 0 ? picture.height / 8 : 0;
    const std::int64_t grid = std::int64_t{columns} * rows;

    if (map_128) {
        if (columns > kMap128Side || rows > kMap128Side) {
            std::fprintf(console,
                         "Tile grid %dx%d does not fit the 128x128 map (image over 1024 pixels a "
                         "side)\n",
                         columns, rows);
            return false;
        }
    } else {
        if (output_name.size() < 3) {
            std::fprintf(console, "Output name '%s' is too short to name the map file\n",
                         output_name.c_str());
            return false;
        }
        if (ends_in_folder_part(output_name)) {
            // "map" in place of a separator would name a file in another folder.
            std::fprintf(console,
                         "Output name '%s' has a folder separator in its last three characters; "
                         "it cannot name the map file\n",
                         output_name.c_str());
            return false;
        }
        if (grid > static_cast<std::int64_t>(kTileMapEntries)) {
            std::fprintf(console, "Tile grid %dx%d has more than %zu entries for the map file\n",
                         columns, rows, kTileMapEntries);
            return false;
        }
    }
    if (!dedup && grid > kTileSetCapacity) {
        std::fprintf(console, "Too many tiles: %lld in a %dx%d grid, the tile set holds %d\n",
                     static_cast<long long>(grid), columns, rows, kTileSetCapacity);
        return false;
    }
    TileSource source;
    const std::size_t row_bytes = static_cast<std::size_t>(columns > 0 ? picture.width : 0);
    if (!tile_source_for(buf, settings.skip, row_bytes, columns, rows, source)) {
        std::fprintf(console, "Tiles outside the image buffer: Skp=%08x width=%d height=%d\n",
                     settings.skip, picture.width, picture.height);
        return false;
    }

    TileSet& set = work.set;
    tile_set_reset(set);
    const std::size_t row_length = map_128 ? kMap128Side : static_cast<std::size_t>(columns);
    const std::int32_t cut =
        tile_cut_grid(set, source, dedup, work.map.entries, kTileMapEntries, row_length);
    if (cut == kTileSetFull) {
        // Only a de-duplicated grid can get here: count its distinct tiles for the line.
        const std::int64_t distinct = count_distinct_tiles(source);
        if (distinct > 0) {
            std::fprintf(console,
                         "Too many tiles: %lld distinct in a %dx%d grid, the tile set holds %d\n",
                         static_cast<long long>(distinct), columns, rows, kTileSetCapacity);
        } else {
            std::fprintf(console,
                         "Too many tiles: more than %d distinct in a %dx%d grid, the tile set "
                         "holds %d\n",
                         kTileSetCapacity, columns, rows, kTileSetCapacity);
        }
        return false;
    }
    if (cut < 0) {
        // The limits above keep every grid inside the map; never write past it.
        std::fprintf(console, "Tile grid %dx%d does not fit the map\n", columns, rows);
        return false;
    }
    if (!map_128) {
        work.map.map_width = columns;
        work.map.map_height = rows;
    } else if (set.tile_count > 256) {
        std::fprintf(warnings,
                     "Warning: %d tiles; the 128x128 map holds one byte per tile, so indices from "
                     "256 on wrap to their low 8 bits\n",
                     set.tile_count);
    }
    return true;
}

}  // namespace pixport
