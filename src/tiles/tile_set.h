// The de-duplicating set of tiles (8x8 pixels of one byte, the size given below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image_buffer.h"

namespace pixport {

// The tile's size: the one place it is given. The tile stage, the driver and the preview (which
// the driver hands it to) read these values; 8x8 pixels of one byte is the only size offered.
inline constexpr std::int32_t kTileWidth = 8;          // pixels
inline constexpr std::int32_t kTileHeight = 8;         // pixel rows
inline constexpr std::int32_t kTileBytesPerPixel = 1;  // a palette index or an RGB332 colour
inline constexpr std::size_t kTileRowBytes = std::size_t{kTileWidth} * kTileBytesPerPixel;
inline constexpr std::size_t kTileBytes = kTileRowBytes * kTileHeight;

// One tile: kTileHeight rows of kTileRowBytes bytes, top row first, each row left to right.
// Byte row * kTileRowBytes + col is the pixel's byte as it lies in the image buffer.
struct Tile {
    std::uint8_t bytes[kTileBytes];
};

inline constexpr std::int32_t kTileSetCapacity = 2048;

// Results of tile_find_or_add that are not an index.
inline constexpr std::int32_t kTileSetFull = -1;      // a new tile was needed; nothing stored
inline constexpr std::int32_t kTileOutsideGrid = -2;  // the position lies outside the source

// One slot of the search index: 20 bits of the tile's hash above the tile's index + 1 in the
// low 12 bits (0: an empty slot).
using TileSlot = std::uint32_t;

// Four times the capacity, so the index is never more than a quarter full and most searches
// end at the first slot; 32 KiB, small enough to stay in the first-level cache.
inline constexpr std::size_t kTileSlotCount = 8192;

// Tiles 0 to tile_count - 1 are valid, in the order they were added; a tile's index is its
// position in `tiles`. The slots index the stored tiles by hash; they are only used with
// de-duplication on.
struct TileSet {
    Tile tiles[kTileSetCapacity];
    std::int32_t tile_count;
    TileSlot slots[kTileSlotCount];
};

// The stored tiles as the tile outputs hold them: kTileBytes each, in index order.
inline std::span<const std::uint8_t> tile_set_bytes(const TileSet& set) {
    return {reinterpret_cast<const std::uint8_t*>(set.tiles),
            static_cast<std::size_t>(set.tile_count) * sizeof(Tile)};
}

// Where tiles are cut from: `rows` * kTileHeight pixel rows of `row_bytes` bytes from `pixels`,
// of which the first `columns` * kTileRowBytes bytes of each row belong to tiles. Every byte of
// that area lies inside the image buffer (tile_source_for checks it).
struct TileSource {
    const std::uint8_t* pixels = nullptr;
    std::size_t row_bytes = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
};

// A source for a grid of `columns` x `rows` whole tiles whose pixel rows are `row_bytes` bytes
// long and start at `offset` in the buffer. False (and `out` untouched) when any byte of a tile
// would lie at or past the buffer's capacity. An empty grid always fits.
bool tile_source_for(const ImageBuffer& buf, std::size_t offset, std::size_t row_bytes,
                     std::int32_t columns, std::int32_t rows, TileSource& out);

// Empties the set: tile_count 0 and no slot in use. The tile bytes are left as they are.
void tile_set_reset(TileSet& set);

// The 64-bit hash the search index uses.
std::uint64_t tile_hash(const Tile& tile);

// Cuts the tile whose top-left pixel is at (x, y) of the source. With `dedup` on, a stored tile
// with the same bytes gives its index (the lowest one, as a scan from index 0 would find it)
// and nothing is stored; otherwise the tile is appended and its index returned.
// kTileSetFull when the tile would be the 2049th; kTileOutsideGrid when the tile's area at
// (x, y) is not inside the source's grid.
std::int32_t tile_find_or_add(TileSet& set, const TileSource& source, std::int32_t x,
                              std::int32_t y, bool dedup);

// Cuts every tile of the source's grid through tile_find_or_add, row by row, and stores tile
// (r, c)'s index at map[r * row_length + c]. Returns 0, or the first negative result of
// tile_find_or_add (the map then holds the indices up to that tile); kTileOutsideGrid, with
// nothing cut, when the grid's rows do not fit `map_entries` entries of `row_length`.
std::int32_t tile_cut_grid(TileSet& set, const TileSource& source, bool dedup, std::uint16_t* map,
                           std::size_t map_entries, std::size_t row_length);

// The number of distinct tiles in the source's whole grid, counted without storing them.
// -1 when the memory for the count cannot be had.
std::int64_t count_distinct_tiles(const TileSource& source);

}  // namespace pixport
