#include "tiles/tile_map.h"

#include <new>

#include "output/output_file.h"

namespace pixport {

namespace {

bool write_tile_data(OutputFile& out, const TileSet& set) {
    return out.write(set.tiles, static_cast<std::size_t>(set.tile_count) * sizeof(Tile));
}

void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xffu);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xffu);
}

bool write_map_file(OutputFile& out, const TileMap& map) {
    std::uint8_t chunk[65536];
    put_u16(chunk, static_cast<std::uint32_t>(map.map_width));
    put_u16(chunk + 2, static_cast<std::uint32_t>(map.map_height));
    if (!out.write(chunk, 4)) return false;
    const std::size_t count =
        static_cast<std::size_t>(map.map_width) * static_cast<std::size_t>(map.map_height);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = count - done < sizeof chunk / 2 ? count - done : sizeof chunk / 2;
        for (std::size_t i = 0; i < n; ++i) put_u16(chunk + 2 * i, map.entries[done + i]);
        if (!out.write(chunk, 2 * n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

TileWork* create_tile_work() { return new (std::nothrow) TileWork{}; }
void destroy_tile_work(TileWork* work) { delete work; }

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

bool write_tile_map_128(const TileWork& work, const std::string& output_name, std::FILE* console) {
    std::uint8_t map[kMap128Side * kMap128Side];
    for (std::size_t i = 0; i < sizeof map; ++i) {
        map[i] = static_cast<std::uint8_t>(work.map.entries[i] & 0xffu);
    }
    OutputFile out;
    if (!out.open(output_name) || !out.write(map, sizeof map) || !write_tile_data(out, work.set) ||
        !out.commit()) {
        print_cant_save(console, output_name);
        return false;
    }
    return true;
}

TileWriteResult write_tiles_and_map(const TileWork& work, std::string& output_name,
                                    std::FILE* console) {
    {
        // The tile file is complete and under its name before the map file is named.
        OutputFile tiles;
        if (!tiles.open(output_name) || !write_tile_data(tiles, work.set) || !tiles.commit()) {
            print_cant_save(console, output_name);
            return TileWriteResult::output_failed;
        }
    }
    if (output_name.size() < 3) {
        // Refused before the cut; never write outside the name's own characters.
        std::fprintf(console, "Error creating %s\n", output_name.c_str());
        return TileWriteResult::map_failed;
    }
    output_name.replace(output_name.size() - 3, 3, "map");
    OutputFile map;
    if (!map.open(output_name) || !write_map_file(map, work.map) || !map.commit()) {
        std::fprintf(console, "Error creating %s\n", output_name.c_str());
        return TileWriteResult::map_failed;
    }
    return TileWriteResult::ok;
}

TileWriteResult write_tile_output(const RunSettings& settings, const TileWork& work,
                                  std::string& output_name, std::FILE* console) {
    (void)settings;
    switch (work.output) {
        case TileOutput::map_128:
            return write_tile_map_128(work, output_name, console) ? TileWriteResult::ok
                                                                  : TileWriteResult::output_failed;
        case TileOutput::tiles_and_map: return write_tiles_and_map(work, output_name, console);
        case TileOutput::none: break;
    }
    // Nothing was cut for this output: write nothing rather than an empty tile file.
    print_cant_save(console, output_name);
    return TileWriteResult::output_failed;
}

}  // namespace pixport
