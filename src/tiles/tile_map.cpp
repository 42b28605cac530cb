/*
 * Prepares a picture for binary tile output: it checks the output name and the grid size against
 * the map and the tile set, then cuts the picture's whole tiles into the work's set and map.
 * prepare_tile_output runs the checks in order (name, grid limits, buffer bounds) before any tile
 * is cut, so a failure leaves the map unwritten. The work is allocated and freed only through the
 * two functions at the top.
 */
#include "tiles/tile_map.h"

#include <filesystem>
#include <new>

#include "core/console_lines.h"

namespace pixport {

// Yields null instead of throwing when memory runs out; free it only with destroy_tile_work.
TileWork* create_tile_work() { return new (std::nothrow) TileWork{}; }
void destroy_tile_work(TileWork* work) { delete work; }

bool ends_in_folder_part(const std::string& output_name) {
    // Windows also takes a backslash, and a colon after a drive letter, as the end of a folder.
    constexpr bool windows_names = std::filesystem::path::preferred_separator == '\\';
    // Only the last three characters are scanned: for "out/ab" the scan starts at index 3 and
    // finds the '/'. A shorter name is scanned whole.
    const std::size_t from = output_name.size() < 3 ? 0 : output_name.size() - 3;
    for (std::size_t i = from; i < output_name.size(); ++i) {
        const char c = output_name[i];
        if (c == '/' || (windows_names && (c == '\\' || c == ':'))) return true;
    }
    return false;
}

bool tile_output_selected(const RunSettings& settings) {
    return settings.output_form == OutputForm::binary && settings.tile_form != TileForm::none;
}

Failure check_tile_grid(const RunSettings& settings, std::int64_t width, std::int64_t height) {
    const std::int64_t columns = width > 0 ? width / kTileWidth : 0;
    const std::int64_t rows = height > 0 ? height / kTileHeight : 0;
    const std::int64_t grid = columns * rows;
    // The 128 map limits each side separately. The other form limits the product of columns and
    // rows to the map's entries.
    if (settings.tile_form == TileForm::map_128) {
        if (columns > kMap128Side || rows > kMap128Side) {
            return failure_with_numbers(FailureKind::tile_grid_over_map_128, columns, rows);
        }
    } else if (grid > static_cast<std::int64_t>(kTileMapEntries)) {
        return failure_with_numbers(FailureKind::tile_grid_over_map_file, columns, rows,
                                    static_cast<std::int64_t>(kTileMapEntries));
    }
    // Without de-duplication every grid cell becomes a tile, so the grid itself must fit the set.
    // With it, the count is known only after cutting.
    if (!settings.dedup_tiles && grid > kTileSetCapacity) {
        return failure_with_numbers(FailureKind::too_many_tiles, grid, columns, rows,
                                    kTileSetCapacity);
    }
    return {};
}

bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf,
                         const ImageResult& image, const std::string& output_name, TileWork& work,
                         Failure& failure, std::FILE* warnings, bool map_file) {
    const Picture& picture = image.picture;
    work.output =
        settings.tile_form == TileForm::map_128 ? TileOutput::map_128 : TileOutput::tiles_and_map;
    const bool map_128 = work.output == TileOutput::map_128;
    const bool dedup = settings.dedup_tiles;
    // Whole tiles only: the last width % kTileWidth columns and height % kTileHeight rows
    // belong to no tile.
    const std::int32_t columns = picture.width > 0 ? picture.width / kTileWidth : 0;
    const std::int32_t rows = picture.height > 0 ? picture.height / kTileHeight : 0;

    // The name checks apply only when the tiles-and-map form also writes a map file.
    if (!map_128 && map_file) {
        if (output_name.size() < 3) {
            failure = failure_of(FailureKind::output_name_too_short, output_name);
            return false;
        }
        if (ends_in_folder_part(output_name)) {
            // "map" in place of a separator would name a file in another folder.
            failure = failure_of(FailureKind::output_name_ends_in_folder, output_name);
            return false;
        }
    }
    failure = check_tile_grid(settings, picture.width, picture.height);
    if (failure.failed()) return false;
    TileSource source;
    // With no whole column, a row length of 0 goes to the source.
    const std::size_t row_bytes =
        columns > 0 ? static_cast<std::size_t>(picture.width) * kTileBytesPerPixel : 0;
    if (!tile_source_for(buf, image.offset, row_bytes, columns, rows, source)) {
        failure = failure_with_numbers(FailureKind::tiles_outside_buffer, image.offset,
                                       picture.width, picture.height);
        return false;
    }

    TileSet& set = work.set;
    tile_set_reset(set);
    // The 128 map keeps a fixed row stride of kMap128Side entries whatever the picture's width.
    // The other form packs rows at the picture's column count.
    const std::size_t row_length = map_128 ? kMap128Side : static_cast<std::size_t>(columns);
    const std::int32_t cut =
        tile_cut_grid(set, source, dedup, work.map.entries, kTileMapEntries, row_length);
    if (cut == kTileSetFull) {
        // Only a de-duplicated grid can get here: count its distinct tiles for the line.
        const std::int64_t distinct = count_distinct_tiles(source);
        // A count of 0 or less gives the line without the number of distinct tiles.
        if (distinct > 0) {
            failure = failure_with_numbers(FailureKind::too_many_distinct_tiles, distinct, columns,
                                           rows, kTileSetCapacity);
        } else {
            failure = failure_with_numbers(FailureKind::too_many_distinct_tiles_uncounted,
                                           kTileSetCapacity, columns, rows);
        }
        return false;
    }
    if (cut < 0) {
        // The limits above keep every grid inside the map; never write past it.
        failure = failure_with_numbers(FailureKind::tile_grid_over_map, columns, rows);
        return false;
    }
    if (!map_128) {
        work.map.map_width = columns;
        work.map.map_height = rows;
    } else if (set.tile_count > 256) {
        std::fprintf(warnings, kLineMapIndicesWrap, set.tile_count);
    }
    return true;
}

}  // namespace pixport
