#include "tiles/tile_set.h"

#include <cstring>
#include <new>
#include <vector>

namespace pixport {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr unsigned kSlotBits = 12;
static_assert(kTileSlotCount == std::size_t{1} << kSlotBits);
static_assert(kTileSlotCount >= 2 * static_cast<std::size_t>(kTileSetCapacity));

std::uint64_t rotate_left(std::uint64_t v, unsigned n) { return (v << n) | (v >> (64u - n)); }

// Multiply-xor over the tile's eight 8-byte words, in four independent lanes so the multiplies
// overlap. A difference in any single word changes its lane through bijective steps only, and
// so always changes the hash.
std::uint64_t hash_words(const std::uint64_t (&w)[8]) {
    std::uint64_t lane[4];
    for (unsigned i = 0; i < 4; ++i) {
        std::uint64_t h = (w[i] ^ (0x243F6A8885A308D3ull * (i + 1))) * kMultiplier;
        h ^= h >> 32;
        h = (h ^ w[i + 4]) * kMultiplier;
        lane[i] = h ^ (h >> 29);
    }
    std::uint64_t h = lane[0] ^ rotate_left(lane[1], 16) ^ rotate_left(lane[2], 32) ^
                      rotate_left(lane[3], 48);
    h ^= h >> 32;
    h *= kMultiplier;
    h ^= h >> 29;
    return h;
}

// Copies the 8x8 tile at (x, y) into `words`, one word per pixel row.
void cut(const TileSource& source, std::int32_t x, std::int32_t y, std::uint64_t (&words)[8]) {
    const std::uint8_t* p = source.pixels + static_cast<std::size_t>(y) * source.row_bytes +
                            static_cast<std::size_t>(x);
    for (unsigned i = 0; i < 8; ++i, p += source.row_bytes) std::memcpy(&words[i], p, 8);
}

bool inside_grid(const TileSource& source, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && source.columns > 0 && source.rows > 0 &&
           x <= (source.columns - 1) * 8 && y <= (source.rows - 1) * 8;
}

}  // namespace

bool tile_source_for(const ImageBuffer& buf, std::size_t offset, std::size_t row_bytes,
                     std::int32_t columns, std::int32_t rows, TileSource& out) {
    if (columns < 0 || rows < 0) return false;
    const bool empty = columns == 0 || rows == 0;
    if (!empty) {
        // The last byte of the grid is in pixel row rows * 8 - 1, at column columns * 8 - 1.
        const std::uint64_t tile_bytes = std::uint64_t{8} * static_cast<std::uint64_t>(columns);
        const std::uint64_t last_row = std::uint64_t{8} * static_cast<std::uint64_t>(rows) - 1;
        if (buf.data == nullptr || offset > buf.capacity || row_bytes < tile_bytes) return false;
        const std::uint64_t room = buf.capacity - offset;
        if (tile_bytes > room || last_row > (room - tile_bytes) / row_bytes) return false;
    }
    out.pixels = empty ? nullptr : buf.data + offset;
    out.row_bytes = row_bytes;
    out.columns = columns;
    out.rows = rows;
    return true;
}

void tile_set_reset(TileSet& set) {
    set.tile_count = 0;
    std::memset(set.slots, 0, sizeof set.slots);
}

std::uint64_t tile_hash(const Tile& tile) {
    std::uint64_t words[8];
    std::memcpy(words, tile.bytes, sizeof words);
    return hash_words(words);
}

std::int32_t tile_find_or_add(TileSet& set, const TileSource& source, std::int32_t x,
                              std::int32_t y, bool dedup) {
    if (!inside_grid(source, x, y)) return kTileOutsideGrid;
    std::uint64_t words[8];
    cut(source, x, y, words);
    if (!dedup) {
        if (set.tile_count >= kTileSetCapacity) return kTileSetFull;
        std::memcpy(set.tiles[set.tile_count].bytes, words, sizeof words);
        return set.tile_count++;
    }
    // Open addressing with linear probing. The set never holds two equal tiles (a tile is only
    // added when none matches), so the one that matches is the one a scan from 0 finds first.
    const std::uint64_t h = hash_words(words);
    const auto tag = static_cast<std::uint32_t>(h);
    std::size_t slot = static_cast<std::size_t>(h >> (64u - kSlotBits));
    for (;;) {
        const TileSlot s = set.slots[slot];
        if (s.index_plus_one == 0) break;
        if (s.tag == tag) {
            const std::uint32_t index = s.index_plus_one - 1;
            if (std::memcmp(set.tiles[index].bytes, words, sizeof words) == 0) {
                return static_cast<std::int32_t>(index);
            }
        }
        slot = (slot + 1) & (kTileSlotCount - 1);
    }
    if (set.tile_count >= kTileSetCapacity) return kTileSetFull;
    const std::int32_t index = set.tile_count++;
    std::memcpy(set.tiles[index].bytes, words, sizeof words);
    set.slots[slot] = TileSlot{tag, static_cast<std::uint32_t>(index) + 1};
    return index;
}

std::int64_t count_distinct_tiles(const TileSource& source) {
    if (source.columns <= 0 || source.rows <= 0) return 0;
    const std::uint64_t total =
        static_cast<std::uint64_t>(source.columns) * static_cast<std::uint64_t>(source.rows);
    unsigned bits = 4;
    while ((std::uint64_t{1} << bits) < 2 * total) ++bits;
    // Each slot: the hash's low 32 bits, and the grid position + 1 of the tile's first
    // appearance (0: empty). Stored tiles are compared by cutting them again.
    std::vector<std::uint64_t> slots;
    try {
        slots.assign(std::size_t{1} << bits, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const std::size_t mask = slots.size() - 1;
    std::int64_t distinct = 0;
    std::uint32_t position = 0;
    for (std::int32_t r = 0; r < source.rows; ++r) {
        for (std::int32_t c = 0; c < source.columns; ++c, ++position) {
            std::uint64_t words[8];
            cut(source, c * 8, r * 8, words);
            const std::uint64_t h = hash_words(words);
            const auto tag = static_cast<std::uint32_t>(h);
            std::size_t slot = static_cast<std::size_t>(h >> (64u - bits));
            for (;;) {
                const std::uint64_t s = slots[slot];
                if (s == 0) {
                    slots[slot] = (std::uint64_t{tag} << 32) | (position + 1u);
                    ++distinct;
                    break;
                }
                if (static_cast<std::uint32_t>(s >> 32) == tag) {
                    const std::uint32_t first = static_cast<std::uint32_t>(s) - 1;
                    std::uint64_t other[8];
                    cut(source, static_cast<std::int32_t>(first % static_cast<std::uint32_t>(source.columns)) * 8,
                        static_cast<std::int32_t>(first / static_cast<std::uint32_t>(source.columns)) * 8, other);
                    if (std::memcmp(other, words, sizeof words) == 0) break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }
    return distinct;
}

}  // namespace pixport
