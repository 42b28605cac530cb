#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "tile_image.h"
#include "tiles/tile_set.h"

namespace pixport {
namespace {

using test::TestImage;
using test::TileBytes;

std::unique_ptr<TileSet> empty_set() {
    auto set = std::make_unique<TileSet>();
    tile_set_reset(*set);
    return set;
}

TileSource source_of(TestImage& image) {
    TileSource s;
    EXPECT_TRUE(tile_source_for(image.buffer(), image.skip, static_cast<std::size_t>(image.width),
                                image.width / 8, image.height / 8, s));
    return s;
}

TileBytes tile_from_seed(std::uint32_t seed) {
    std::mt19937 rng(seed);
    TileBytes t{};
    for (auto& b : t) b = static_cast<std::uint8_t>(rng());
    return t;
}

TEST(TileSet, OneColourWithAndWithoutDeduplication) {
    TestImage image(32, 16);
    std::fill(image.bytes.begin(), image.bytes.end(), std::uint8_t{7});
    const TileSource source = source_of(image);
    for (const bool dedup : {false, true}) {
        auto set = empty_set();
        std::int32_t n = 0;
        for (std::int32_t y = 0; y < 16; y += 8) {
            for (std::int32_t x = 0; x < 32; x += 8, ++n) {
                EXPECT_EQ(tile_find_or_add(*set, source, x, y, dedup), dedup ? 0 : n);
            }
        }
        EXPECT_EQ(set->tile_count, dedup ? 1 : 8);
        for (std::int32_t i = 0; i < set->tile_count; ++i) {
            for (const std::uint8_t b : set->tiles[i].bytes) EXPECT_EQ(b, 7);
        }
    }
}

TEST(TileSet, TileBytesAreRowsTopDownLeftToRight) {
    TestImage image(16, 8, 5);  // pixel data 5 bytes into the buffer
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 16; ++x)
            image.pixel(x, y) = static_cast<std::uint8_t>(y * 16 + x);
    }
    auto set = empty_set();
    EXPECT_EQ(tile_find_or_add(*set, source_of(image), 8, 0, true), 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(set->tiles[0].bytes[i], (i / 8) * 16 + 8 + i % 8) << i;
}

TEST(TileSet, TilesDifferingInAnyOneByteAreDifferent) {
    // Tile 0 is the base; tile k + 1 differs from it in byte k only. The grid repeats them all,
    // so the second pass must find each at its first index.
    const TileBytes base = tile_from_seed(1);
    TestImage image(65 * 8, 16);
    for (std::int32_t k = 0; k <= 64; ++k) {
        TileBytes t = base;
        if (k > 0) t[static_cast<std::size_t>(k - 1)] ^= 0x01;
        image.put_tile(k, 0, t);
        image.put_tile(64 - k, 1, t);
    }
    const TileSource source = source_of(image);
    auto set = empty_set();
    for (std::int32_t k = 0; k <= 64; ++k)
        EXPECT_EQ(tile_find_or_add(*set, source, 8 * k, 0, true), k);
    for (std::int32_t k = 0; k <= 64; ++k) {
        EXPECT_EQ(tile_find_or_add(*set, source, 8 * (64 - k), 8, true), k);
    }
    EXPECT_EQ(set->tile_count, 65);
}

TEST(TileSet, HoldsExactly2048TilesAndRefusesTheNext) {
    TestImage image(64 * 8, 33 * 8);  // 2112 tiles, all different
    for (std::int32_t i = 0; i < 64 * 33; ++i) {
        TileBytes t{};
        t[0] = static_cast<std::uint8_t>(i & 0xff);
        t[63] = static_cast<std::uint8_t>(i >> 8);
        image.put_tile(i % 64, i / 64, t);
    }
    const TileSource source = source_of(image);
    for (const bool dedup : {false, true}) {
        auto set = empty_set();
        for (std::int32_t i = 0; i < kTileSetCapacity; ++i) {
            ASSERT_EQ(tile_find_or_add(*set, source, 8 * (i % 64), 8 * (i / 64), dedup), i);
        }
        EXPECT_EQ(set->tiles[2047].bytes[0], 2047 & 0xff);
        EXPECT_EQ(set->tiles[2047].bytes[63], 2047 >> 8);
        // The 2049th tile has no room; a tile already stored is still found with dedup.
        EXPECT_EQ(tile_find_or_add(*set, source, 0, 8 * 32, dedup), kTileSetFull);
        EXPECT_EQ(tile_find_or_add(*set, source, 8 * 5, 8, dedup), dedup ? 69 : kTileSetFull);
        EXPECT_EQ(set->tile_count, kTileSetCapacity);
    }
    EXPECT_EQ(count_distinct_tiles(source), 64 * 33);
}

TEST(TileSet, PositionsOutsideTheGridAreRefused) {
    TestImage image(20, 17);  // a 2x2 grid; the remainder belongs to no tile
    const TileSource source = source_of(image);
    auto set = empty_set();
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -8}, {9, 0}, {16, 0}, {0, 9}, {0, 16}}) {
        EXPECT_EQ(tile_find_or_add(*set, source, x, y, true), kTileOutsideGrid) << x << "," << y;
    }
    EXPECT_EQ(tile_find_or_add(*set, source, 8, 8, false), 0);
    EXPECT_EQ(set->tile_count, 1);
    TileSource empty;
    EXPECT_EQ(tile_find_or_add(*set, empty, 0, 0, true), kTileOutsideGrid);
}

TEST(TileSet, CutGridFillsTheMapRowByRowWithinItsBounds) {
    TestImage image(3 * 8, 2 * 8);
    for (std::int32_t i = 0; i < 6; ++i) {
        TileBytes t{};
        t[5] = static_cast<std::uint8_t>(i % 2);  // tiles alternate between two kinds
        image.put_tile(i % 3, i / 3, t);
    }
    const TileSource source = source_of(image);
    std::vector<std::uint16_t> map(12, 0xeeee);
    auto set = empty_set();
    ASSERT_EQ(tile_cut_grid(*set, source, true, map.data(), map.size(), 5), 0);
    EXPECT_EQ(map, (std::vector<std::uint16_t>{0, 1, 0, 0xeeee, 0xeeee, 1, 0, 1, 0xeeee, 0xeeee,
                                               0xeeee, 0xeeee}));
    EXPECT_EQ(set->tile_count, 2);
    // A map too small for the grid's rows, or rows shorter than the grid: nothing is cut.
    for (const auto& [entries, row_length] :
         {std::pair<std::size_t, std::size_t>{7, 5}, {5, 2}, {2, 3}}) {
        auto other = empty_set();
        std::vector<std::uint16_t> small(entries, 0xeeee);
        EXPECT_EQ(tile_cut_grid(*other, source, true, small.data(), small.size(), row_length),
                  kTileOutsideGrid);
        EXPECT_EQ(other->tile_count, 0);
        EXPECT_EQ(small, std::vector<std::uint16_t>(entries, 0xeeee));
    }
    EXPECT_EQ(tile_cut_grid(*set, TileSource{}, true, nullptr, 0, 0), 0);
}

TEST(TileSet, SourceMustLieInsideTheBuffer) {
    std::vector<std::uint8_t> bytes(1000);
    ImageBuffer buf{bytes.data(), bytes.size(), bytes.size()};
    TileSource s;
    struct Case {
        std::size_t offset, row_bytes;
        std::int32_t columns, rows;
        bool fits;
    };
    const Case cases[] = {
        {0, 16, 2, 7, true},     // 7 * 8 rows of 16 = 896 bytes
        {104, 16, 2, 7, true},   // ends exactly at byte 999
        {105, 16, 2, 7, false},  // one byte past the end
        {0, 20, 2, 6, true},     // the last row needs only its 16 tile bytes: 47*20+16 = 956
        {44, 20, 2, 6, true},    // 44 + 956 = 1000
        {45, 20, 2, 6, false},
        {0, 15, 2, 1, false},                 // a row shorter than the tiles in it
        {1001, 8, 1, 1, false},               // offset past the buffer
        {1000, 8, 0, 0, true},                // an empty grid reads nothing
        {0, 1u << 30, 1, 0x10000000, false},  // sizes whose product would overflow
        {0, 8, -1, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tile_source_for(buf, c.offset, c.row_bytes, c.columns, c.rows, s), c.fits)
            << c.offset << " " << c.row_bytes << " " << c.columns << "x" << c.rows;
    }
    ImageBuffer none{};
    EXPECT_FALSE(tile_source_for(none, 0, 8, 1, 1, s));
}

// The hashed search against a plain first-match scan, on grids that repeat a small alphabet of
// tiles many times. The alphabets include tiles that share all but their last bytes and tiles
// that differ only in their first byte, which a weak hash would lump together.
TEST(TileSet, HashedSearchGivesTheIndicesOfAFirstMatchScan) {
    enum class Alphabet { random, shared_prefix, shared_suffix, two_values };
    std::mt19937 rng(20261213);
    for (const Alphabet kind : {Alphabet::random, Alphabet::shared_prefix, Alphabet::shared_suffix,
                                Alphabet::two_values}) {
        for (const std::uint32_t distinct : {1u, 3u, 40u, 700u, 2048u}) {
            std::vector<TileBytes> alphabet;
            const TileBytes base = tile_from_seed(distinct);
            for (std::uint32_t i = 0; i < distinct; ++i) {
                TileBytes t = base;
                switch (kind) {
                    case Alphabet::random: t = tile_from_seed(rng()); break;
                    case Alphabet::shared_prefix:
                        t[62] = static_cast<std::uint8_t>(i >> 8);
                        t[63] = static_cast<std::uint8_t>(i);
                        break;
                    case Alphabet::shared_suffix:
                        t[0] = static_cast<std::uint8_t>(i);
                        t[1] = static_cast<std::uint8_t>(i >> 8);
                        break;
                    case Alphabet::two_values:
                        // Only 1 or 2 in each byte; the tile's bits spell i.
                        for (std::size_t b = 0; b < 64; ++b) t[b] = ((i >> (b % 12)) & 1u) + 1u;
                        break;
                }
                alphabet.push_back(t);
            }
            // A skewed draw: most tiles come from the first few of the alphabet.
            TestImage image(96 * 8 + 5, 40 * 8 + 3, 3);
            std::geometric_distribution<std::uint32_t> pick(distinct > 40 ? 0.002 : 0.3);
            for (std::int32_t r = 0; r < 40; ++r) {
                for (std::int32_t c = 0; c < 96; ++c)
                    image.put_tile(c, r, alphabet[pick(rng) % distinct]);
            }
            std::vector<TileBytes> expected_tiles;
            const auto expected = test::reference_indices(image, true, expected_tiles);
            const TileSource source = source_of(image);
            auto set = empty_set();
            std::size_t n = 0;
            for (std::int32_t r = 0; r < 40; ++r) {
                for (std::int32_t c = 0; c < 96; ++c, ++n) {
                    const std::int32_t want =
                        expected[n] < kTileSetCapacity ? expected[n] : kTileSetFull;
                    ASSERT_EQ(tile_find_or_add(*set, source, 8 * c, 8 * r, true), want)
                        << "alphabet " << static_cast<int>(kind) << " of " << distinct << " at "
                        << c << "," << r;
                }
            }
            ASSERT_EQ(set->tile_count,
                      std::min<std::int32_t>(static_cast<std::int32_t>(expected_tiles.size()),
                                             kTileSetCapacity));
            for (std::int32_t i = 0; i < set->tile_count; ++i) {
                ASSERT_EQ(std::memcmp(set->tiles[i].bytes,
                                      expected_tiles[static_cast<std::size_t>(i)].data(), 64),
                          0);
            }
            EXPECT_EQ(count_distinct_tiles(source),
                      static_cast<std::int64_t>(expected_tiles.size()));
        }
    }
}

TEST(TileSet, CountsDistinctTilesPastTheCapacity) {
    // 3000 different tiles, each appearing twice.
    TestImage image(100 * 8, 60 * 8);
    for (std::int32_t i = 0; i < 6000; ++i) {
        TileBytes t{};
        t[10] = static_cast<std::uint8_t>((i % 3000) & 0xff);
        t[40] = static_cast<std::uint8_t>((i % 3000) >> 8);
        image.put_tile(i % 100, i / 100, t);
    }
    EXPECT_EQ(count_distinct_tiles(source_of(image)), 3000);
    EXPECT_EQ(count_distinct_tiles(TileSource{}), 0);
}

// Two different tiles whose hashes agree in every bit the search index keeps (the slot from
// the top 13 bits, the tag from the low 20): only the full comparison tells them apart.
TEST(TileSet, TilesWhoseHashesMeetInTheIndexAreStillToldApart) {
    auto make = [](std::uint32_t i) {
        TileBytes t{};
        std::memcpy(t.data(), &i, 4);
        const std::uint32_t j = i * 2654435761u;
        std::memcpy(t.data() + 60, &j, 4);
        return t;
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    for (std::uint32_t i = 0; i < (1u << 18); ++i) {
        Tile t;
        const TileBytes b = make(i);
        std::memcpy(t.bytes, b.data(), 64);
        const std::uint64_t h = tile_hash(t);
        keys.emplace_back(((h >> 51) << 20) | (h & 0xfffff), i);
    }
    std::sort(keys.begin(), keys.end());
    std::uint32_t a = 0, b = 0;
    for (std::size_t k = 1; k < keys.size() && a == b; ++k) {
        if (keys[k].first == keys[k - 1].first) a = keys[k - 1].second, b = keys[k].second;
    }
    ASSERT_NE(a, b) << "no pair of tiles meets in the index";
    TestImage image(5 * 8, 8);
    const TileBytes ta = make(a), tb = make(b);
    for (const auto& [column, t] : {std::pair{0, ta}, {1, tb}, {2, ta}, {3, tb}, {4, ta}}) {
        image.put_tile(column, 0, t);
    }
    const TileSource source = source_of(image);
    auto set = empty_set();
    std::vector<std::int32_t> got;
    for (std::int32_t c = 0; c < 5; ++c)
        got.push_back(tile_find_or_add(*set, source, 8 * c, 0, true));
    EXPECT_EQ(got, (std::vector<std::int32_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(set->tile_count, 2);
}

TEST(TileSet, HashSeparatesTilesThatDifferInOneWord) {
    // Any difference confined to one 8-byte row must change the hash.
    std::set<std::uint64_t> seen;
    Tile t{};
    for (int row = 0; row < 8; ++row) {
        for (int v = 0; v < 256; ++v) {
            Tile u = t;
            u.bytes[row * 8 + 7] = static_cast<std::uint8_t>(v);
            seen.insert(tile_hash(u));
        }
    }
    EXPECT_EQ(seen.size(), 8u * 255u + 1u);
}

}  // namespace
}  // namespace pixport
