#include "tiles/tile_set.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace pixport {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr unsigned kSlotBits = 13;
constexpr unsigned kIndexBits = 12;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
static_assert(kTileSlotCount == std::size_t{1} << kSlotBits);
static_assert(kTileSlotCount >= 2 * static_cast<std::size_t>(kTileSetCapacity));
static_assert(static_cast<std::uint32_t>(kTileSetCapacity) <= kIndexMask);

// A tile is held as words while it is cut, hashed and compared: whole rows, kTileWords words.
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
constexpr std::size_t kTileWords = kTileBytes / kWordBytes;
static_assert(kTileBytes % kWordBytes == 0 && kTileWords % 4 == 0,
              "the hash takes a tile as words in four lanes");
using TileWords = std::uint64_t[kTileWords];

#if defined(__GNUC__)
#define PIXPORT_HOT_INLINE inline __attribute__((always_inline))
#else
#define PIXPORT_HOT_INLINE inline
#endif

std::uint64_t rotate_left(std::uint64_t v, unsigned n) { return (v << n) | (v >> (64u - n)); }

// Multiply-xor over the tile's words, in four independent lanes so the multiplies overlap. A
// difference in any single word changes its lane through bijective steps only, and so always
// changes the hash.
PIXPORT_HOT_INLINE std::uint64_t hash_words(const TileWords& w) {
    std::uint64_t lane[4];
    for (unsigned i = 0; i < 4; ++i) {
        std::uint64_t h = (w[i] ^ (0x243F6A8885A308D3ull * (i + 1))) * kMultiplier;
        for (std::size_t k = i + 4; k < kTileWords; k += 4) {
            h ^= h >> 32;
            h = (h ^ w[k]) * kMultiplier;
        }
        lane[i] = h ^ (h >> 29);
    }
    std::uint64_t h =
        lane[0] ^ rotate_left(lane[1], 16) ^ rotate_left(lane[2], 32) ^ rotate_left(lane[3], 48);
    h ^= h >> 32;
    h *= kMultiplier;
    h ^= h >> 29;
    return h;
}

// Copies the tile at (x, y) (x in pixels) into `words`, its pixel rows one after another.
PIXPORT_HOT_INLINE void cut(const TileSource& source, std::int32_t x, std::int32_t y,
                            TileWords& words) {
    const std::uint8_t* p = source.pixels + static_cast<std::size_t>(y) * source.row_bytes +
                            static_cast<std::size_t>(x) * kTileBytesPerPixel;
    auto* out = reinterpret_cast<unsigned char*>(words);
    for (std::int32_t i = 0; i < kTileHeight; ++i, p += source.row_bytes) {
        std::memcpy(out + static_cast<std::size_t>(i) * kTileRowBytes, p, kTileRowBytes);
    }
}

// Whether the stored tile holds the same bytes as `words`, compared a word at a time.
PIXPORT_HOT_INLINE bool same_tile(const Tile& stored, const TileWords& words) {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < kTileWords; ++i) {
        std::uint64_t v;
        std::memcpy(&v, stored.bytes + kWordBytes * i, kWordBytes);
        diff |= v ^ words[i];
    }
    return diff == 0;
}

bool inside_grid(const TileSource& source, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && source.columns > 0 && source.rows > 0 &&
           x <= (source.columns - 1) * kTileWidth && y <= (source.rows - 1) * kTileHeight;
}

}  // namespace

bool tile_source_for(const ImageBuffer& buf, std::size_t offset, std::size_t row_bytes,
                     std::int32_t columns, std::int32_t rows, TileSource& out) {
    // Pixel coordinates of every tile must fit a signed 32-bit number.
    constexpr std::int32_t kMaxColumns = INT32_MAX / kTileWidth;
    constexpr std::int32_t kMaxRows = INT32_MAX / kTileHeight;
    if (columns < 0 || rows < 0 || columns > kMaxColumns || rows > kMaxRows) return false;
    const bool empty = columns == 0 || rows == 0;
    if (!empty) {
        // The grid's last byte is in its last pixel row, at the end of its last tile's row.
        const std::uint64_t tile_bytes = kTileRowBytes * static_cast<std::uint64_t>(columns);
        const std::uint64_t last_row =
            std::uint64_t{kTileHeight} * static_cast<std::uint64_t>(rows) - 1;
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
    TileWords words;
    std::memcpy(words, tile.bytes, sizeof words);
    return hash_words(words);
}

namespace {

// The search and append of tile_find_or_add for a position known to be inside the grid.
PIXPORT_HOT_INLINE std::int32_t find_or_add(TileSet& set, const TileSource& source, std::int32_t x,
                                            std::int32_t y, bool dedup) {
    TileWords words;
    cut(source, x, y, words);
    if (!dedup) {
        if (set.tile_count >= kTileSetCapacity) return kTileSetFull;
        std::memcpy(set.tiles[set.tile_count].bytes, words, sizeof words);
        return set.tile_count++;
    }
    // Open addressing with linear probing. The set never holds two equal tiles (a tile is only
    // added when none matches), so the one that matches is the one a scan from 0 finds first.
    const std::uint64_t h = hash_words(words);
    // The slot comes from the hash's top bits, the tag from its low bits.
    const auto tag = static_cast<std::uint32_t>(h) << kIndexBits;
    std::size_t slot = static_cast<std::size_t>(h >> (64u - kSlotBits));
    for (;;) {
        const TileSlot s = set.slots[slot];
        if (s == 0) break;
        if ((s & ~kIndexMask) == tag) {
            const std::uint32_t index = (s & kIndexMask) - 1;
            if (same_tile(set.tiles[index], words)) return static_cast<std::int32_t>(index);
        }
        slot = (slot + 1) & (kTileSlotCount - 1);
    }
    if (set.tile_count >= kTileSetCapacity) return kTileSetFull;
    const std::int32_t index = set.tile_count++;
    std::memcpy(set.tiles[index].bytes, words, sizeof words);
    set.slots[slot] = tag | (static_cast<std::uint32_t>(index) + 1);
    return index;
}

}  // namespace

std::int32_t tile_find_or_add(TileSet& set, const TileSource& source, std::int32_t x,
                              std::int32_t y, bool dedup) {
    if (!inside_grid(source, x, y)) return kTileOutsideGrid;
    return find_or_add(set, source, x, y, dedup);
}

std::int32_t tile_cut_grid(TileSet& set, const TileSource& source, bool dedup, std::uint16_t* map,
                           std::size_t map_entries, std::size_t row_length) {
    if (source.columns <= 0 || source.rows <= 0) return 0;
    const auto columns = static_cast<std::size_t>(source.columns);
    const auto rows = static_cast<std::size_t>(source.rows);
    if (row_length < columns || map_entries < columns ||
        rows - 1 > (map_entries - columns) / row_length) {
        return kTileOutsideGrid;
    }
    for (std::int32_t r = 0; r < source.rows; ++r) {
        std::uint16_t* map_row = map + static_cast<std::size_t>(r) * row_length;
        for (std::int32_t c = 0; c < source.columns; ++c) {
            const std::int32_t index =
                find_or_add(set, source, c * kTileWidth, r * kTileHeight, dedup);
            if (index < 0) return index;
            map_row[c] = static_cast<std::uint16_t>(index);
        }
    }
    return 0;
}

std::int64_t count_distinct_tiles(const TileSource& source) {
    if (source.columns <= 0 || source.rows <= 0) return 0;
    const std::uint64_t total =
        static_cast<std::uint64_t>(source.columns) * static_cast<std::uint64_t>(source.rows);
    if (total >= UINT32_MAX / 2) return -1;  // positions + 1 are kept in 32 bits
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
            TileWords words;
            cut(source, c * kTileWidth, r * kTileHeight, words);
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
                    TileWords other;
                    const auto columns = static_cast<std::uint32_t>(source.columns);
                    cut(source, static_cast<std::int32_t>(first % columns) * kTileWidth,
                        static_cast<std::int32_t>(first / columns) * kTileHeight, other);
                    if (std::memcmp(other, words, sizeof words) == 0) break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }
    return distinct;
}

}  // namespace pixport
