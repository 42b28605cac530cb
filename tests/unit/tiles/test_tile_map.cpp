/*
 * Tests the tile stage, which cuts an 8-bit picture into 8x8 tiles, stores them in a tile set and
 * fills either the fixed 128x128 map or a map file grid. Each test builds a TestImage and
 * describes it with an ImageResult. It runs prepare_tile_output through prepare, then checks the
 * captured console and warning text, the work's output kind, the stored tile bytes and the map
 * entries against test::reference_indices, a plain first-match scan. Each TileWork comes from
 * create_tile_work and is released through WorkDeleter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/console_lines.h"
#include "test_files.h"
#include "tile_image.h"
#include "tiles/tile_map.h"

namespace pixport {
namespace {

using test::Capture;
using test::TestImage;
using test::TileBytes;
using Bytes = std::vector<std::uint8_t>;

// The stored tiles as the output files get them.
Bytes stored_tiles(const TileWork& work) {
    // The set's bytes are copied into a vector so tests can compare sizes and ranges with the
    // expected tiles.
    const auto bytes = tile_set_bytes(work.set);
    return Bytes(bytes.begin(), bytes.end());
}

// Lets unique_ptr free a TileWork with destroy_tile_work, so the work is released even when an
// ASSERT leaves a test early.
struct WorkDeleter {
    void operator()(TileWork* w) const { destroy_tile_work(w); }
};
using WorkPtr = std::unique_ptr<TileWork, WorkDeleter>;

// Every test uses 8-bit pixels; map_128 picks the fixed 128x128 layout over tiles and map file,
// and dedup turns on storing identical tiles once.
RunSettings tile_settings(bool map_128, bool dedup) {
    RunSettings s;
    s.pixel_mode = PixelMode::bits8;
    s.tile_form = map_128 ? TileForm::map_128 : TileForm::tiles_and_map;
    s.dedup_tiles = dedup;
    return s;
}

// The tile stage, with a failure printed on `console` as the driver prints it.
bool prepare(const RunSettings& s, const ImageBuffer& buf, const ImageResult& image,
             const std::string& output_name, TileWork& work, std::FILE* console,
             std::FILE* warnings) {
    Failure failure;
    const bool ok = prepare_tile_output(s, buf, image, output_name, work, failure, warnings);
    // The return value and the Failure must agree, so a stage that fails without recording why, or
    // records a failure but returns true, breaks the test.
    EXPECT_EQ(ok, !failure.failed());
    // Both streams handed to print_failure are the console capture, so a refusal's line lands in
    // the one text the tests compare; a run without failure must leave it empty.
    print_failure(console, console, failure);
    return ok;
}

// What the image stages left for an 8-bit picture from offset 0.
ImageResult geometry_of(const TestImage& image) {
    // The picture size is the full pixel size, remainder included; the stage itself must drop
    // columns and rows that do not make a whole tile.
    ImageResult g;
    g.pixel_mode = PixelMode::bits8;
    g.layout = PixelLayout::indices8;
    g.picture.width = image.width;
    g.picture.height = image.height;
    return g;
}

// Fills every pixel from a seeded generator whose values repeat, so tiles repeat too.
void fill_repeating(TestImage& image, std::uint32_t seed, unsigned kinds) {
    // The fixed seed gives the same picture on every run.
    std::mt19937 rng(seed);
    for (std::int32_t r = 0; r < image.height / 8; ++r) {
        for (std::int32_t c = 0; c < image.width / 8; ++c) {
            TileBytes t{};
            // kind is one of `kinds` patterns; bytes 62 and 63 carry its low and high byte, so
            // different kinds give different tiles, e.g. kind 300 writes 44 and 1. Only whole
            // tiles are filled; remainder pixels stay zero.
            const unsigned kind = rng() % kinds;
            for (std::size_t i = 0; i < 62; ++i) t[i] = static_cast<std::uint8_t>(kind * 37);
            t[62] = static_cast<std::uint8_t>(kind);
            t[63] = static_cast<std::uint8_t>(kind >> 8);
            image.put_tile(c, r, t);
        }
    }
}

// One RunSettings is changed step by step: with hex_text output neither tile form selects the
// stage, and it comes back once output is binary again.
TEST(TileMap, SelectedOnlyForBinaryOutputWithATileOption) {
    RunSettings s;
    EXPECT_FALSE(tile_output_selected(s));
    s.tile_form = TileForm::tiles_and_map;
    EXPECT_TRUE(tile_output_selected(s));
    s.output_form = OutputForm::hex_text;
    EXPECT_FALSE(tile_output_selected(s));
    s.tile_form = TileForm::map_128;
    EXPECT_FALSE(tile_output_selected(s));
    s.output_form = OutputForm::binary;
    EXPECT_TRUE(tile_output_selected(s));
}

// The map 128 layout: row r of the grid at r * 128, remainder columns and rows dropped, indices
// of a plain scan, and the warning once there are more than 256 tiles.
TEST(TileMap, Map128LaysTheGridOutInRowsOf128) {
    for (const bool dedup : {false, true}) {
        // 143x133 pixels give a 17x16 grid of whole tiles; the extra 7 columns and 5 rows belong
        // to no tile.
        TestImage image(17 * 8 + 7, 16 * 8 + 5);  // 17x16 = 272 whole tiles
        fill_repeating(image, 5, 9);
        std::vector<TileBytes> expected_tiles;
        const auto expected = test::reference_indices(image, dedup, expected_tiles);
        WorkPtr work(create_tile_work());
        ASSERT_NE(work, nullptr);
        Capture console, warnings;
        ASSERT_TRUE(prepare(tile_settings(true, dedup), image.buffer(), geometry_of(image), "x.bin",
                            *work, console.get(), warnings.get()));
        EXPECT_EQ(console.text(), "");
        EXPECT_EQ(work->output, TileOutput::map_128);
        ASSERT_EQ(work->set.tile_count, static_cast<std::int32_t>(expected_tiles.size()));
        // Grid tile (r, c) must sit at r * 128 + c and every entry outside the 17x16 corner must
        // be 0, e.g. p = 130 is r 1, c 2 and must hold expected[19].
        for (std::size_t p = 0; p < 128 * 128; ++p) {
            const std::size_t r = p / 128, c = p % 128;
            const std::uint16_t want =
                r < 16 && c < 17 ? static_cast<std::uint16_t>(expected[r * 17 + c]) : 0;
            ASSERT_EQ(work->map.entries[p], want) << r << "," << c;
        }
        // With dedup the nine kinds give at most nine tiles, so no warning; without it all 272
        // tiles are stored, past the 256 a byte can index.
        if (dedup) {
            EXPECT_EQ(warnings.text(), "");
        } else {
            EXPECT_EQ(warnings.text(),
                      "Warning: 272 tiles; the 128x128 map holds one byte per tile, so indices "
                      "from 256 on wrap to their low 8 bits\n");
        }
        // Entry 15 * 128 + 1 is grid tile 15 * 17 + 1 = 256, the first index whose low byte is 0;
        // the map itself keeps the full value.
        if (!dedup) EXPECT_EQ(work->map.entries[15 * 128 + 1], 256);  // written as 0
        // Tiles are stored 64 bytes each, in the order the reference scan first met them.
        const Bytes tiles = stored_tiles(*work);
        ASSERT_EQ(tiles.size(), 64 * expected_tiles.size());
        for (std::size_t t = 0; t < expected_tiles.size(); ++t) {
            ASSERT_TRUE(std::equal(expected_tiles[t].begin(), expected_tiles[t].end(),
                                   tiles.begin() + static_cast<std::ptrdiff_t>(64 * t)));
        }
    }
}

TEST(TileMap, TilesAndMapCutsTheGridIntoTheMapFilesEntries) {
    // 323x240 pixels, 1078 bytes into the buffer, give a 40x30 grid with 3 pixel columns left
    // over.
    TestImage image(40 * 8 + 3, 30 * 8, 1078);
    // 600 kinds over 1200 tiles give more than 256 distinct tiles, as the next assertion demands,
    // so the absence of a warning means something.
    fill_repeating(image, 9, 600);
    std::vector<TileBytes> expected_tiles;
    const auto expected = test::reference_indices(image, true, expected_tiles);
    ASSERT_GT(expected_tiles.size(), 256u);
    WorkPtr work(create_tile_work());
    Capture console, warnings;
    const RunSettings settings = tile_settings(false, true);
    ImageResult geometry = geometry_of(image);
    // The stage must read pixels from the 1078-byte offset rather than the buffer start.
    geometry.offset = static_cast<std::uint32_t>(image.skip);
    ASSERT_TRUE(prepare(settings, image.buffer(), geometry, "tiles.bin", *work, console.get(),
                        warnings.get()));
    EXPECT_EQ(warnings.text(), "");  // the map file holds 16-bit indices
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(work->output, TileOutput::tiles_and_map);
    const Bytes tiles = stored_tiles(*work);
    ASSERT_EQ(tiles.size(), 64 * expected_tiles.size());
    for (std::size_t t = 0; t < expected_tiles.size(); ++t) {
        ASSERT_TRUE(std::equal(expected_tiles[t].begin(), expected_tiles[t].end(),
                               tiles.begin() + static_cast<std::ptrdiff_t>(64 * t)));
    }
    // The map file grid is the whole-tile grid, 40 by 30, with entries in row order and no padding
    // to 128 columns.
    EXPECT_EQ(work->map.map_width, 40);
    EXPECT_EQ(work->map.map_height, 30);
    ASSERT_EQ(expected.size(), 40 * 30u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(work->map.entries[i], expected[i]) << i;
    }
}

TEST(TileMap, RefusalsPrintOneLineAndCutNothing) {
    struct Case {
        const char* what;
        bool map_128, dedup;
        std::int32_t width, height;
        std::size_t capacity;  // 0: just the image
        std::size_t skip;
        const char* name;
        const char* line;
    };
    // Each case breaks one limit: at most 1024 pixels a side for the 128x128 map (1032 / 8 = 129
    // columns), 2048 tiles in the set (64 * 33 = 2112 is over), 4194304 map file entries (2049 *
    // 2048 is over), a name long enough for the map file, and tiles plus offset inside the buffer,
    // e.g. offset 290, printed as 00000122, with 256 bytes of tiles in 300.
    const Case cases[] = {
        {"map 128 too wide", true, true, 1032, 8, 0, 0, "x.bin",
         "Tile grid 129x1 does not fit the 128x128 map (image over 1024 pixels a side)\n"},
        {"map 128 too tall", true, true, 8, 1025 + 7, 0, 0, "x.bin",
         "Tile grid 1x129 does not fit the 128x128 map (image over 1024 pixels a side)\n"},
        {"too many tiles", false, false, 8 * 64, 8 * 33, 0, 0, "x.bin",
         "Too many tiles: 2112 in a 64x33 grid, the tile set holds 2048: add -r1 to store "
         "identical tiles once, or use a smaller picture\n"},
        {"too many for map 128", true, false, 8 * 128, 8 * 17, 0, 0, "x.bin",
         "Too many tiles: 2176 in a 128x17 grid, the tile set holds 2048: add -r1 to store "
         "identical tiles once, or use a smaller picture\n"},
        {"too many distinct", false, true, 8 * 64, 8 * 33, 0, 0, "x.bin",
         "Too many tiles: 2112 distinct in a 64x33 grid, the tile set holds 2048: use a smaller "
         "picture, or one with more tiles alike\n"},
        {"map file grid", false, true, 16392, 16384, 1, 0, "x.bin",
         "Tile grid 2049x2048 has more than 4194304 entries for the map file\n"},
        {"short name", false, true, 8, 8, 0, 0, "ab",
         "Output name 'ab' is too short to name the map file\n"},
        {"outside the buffer", false, true, 16, 16, 255, 0, "x.bin",
         "Tiles outside the image buffer: Skp=00000000 width=16 height=16\n"},
        {"skip past the buffer", true, false, 16, 16, 300, 290, "x.bin",
         "Tiles outside the image buffer: Skp=00000122 width=16 height=16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every tile different, so counts of distinct tiles are the grid size.
        const std::size_t image_bytes = c.capacity != 0 ? c.capacity
                                                        : static_cast<std::size_t>(c.width) *
                                                              static_cast<std::size_t>(c.height);
        // A nonzero capacity stands in a zeroed buffer of that size for the picture, so the map
        // file grid case needs one byte rather than a 16392x16384 picture.
        std::vector<std::uint8_t> bytes(image_bytes);
        if (c.capacity == 0) {
            TestImage image(c.width, c.height);
            // Each tile carries its number in its first two bytes, so every tile differs and the
            // distinct count equals the grid size.
            for (std::int32_t i = 0; i < (c.width / 8) * (c.height / 8) && c.width <= 1032; ++i) {
                TileBytes t{};
                t[0] = static_cast<std::uint8_t>(i);
                t[1] = static_cast<std::uint8_t>(i >> 8);
                image.put_tile(i % (c.width / 8), i / (c.width / 8), t);
            }
            bytes = image.bytes;
        }
        ImageBuffer buf{bytes.data(), bytes.size(), bytes.size()};
        ImageResult geo;
        geo.picture.width = c.width;
        geo.picture.height = c.height;
        geo.offset = static_cast<std::uint32_t>(c.skip);
        const RunSettings s = tile_settings(c.map_128, c.dedup);
        WorkPtr work(create_tile_work());
        Capture console, warnings;
        // Every refusal returns false, prints exactly its one line on the console and writes no
        // warning.
        EXPECT_FALSE(prepare(s, buf, geo, c.name, *work, console.get(), warnings.get()));
        EXPECT_EQ(console.text(), c.line);
        EXPECT_EQ(warnings.text(), "");
    }
}

// An ImageResult left at its defaults describes no picture; the stage accepts it for both forms
// with an empty tile set.
TEST(TileMap, NoGeometryCutsNothing) {
    std::vector<std::uint8_t> bytes(64, 9);
    ImageBuffer buf{bytes.data(), bytes.size(), bytes.size()};
    for (const bool map_128 : {true, false}) {
        WorkPtr work(create_tile_work());
        Capture console, warnings;
        ASSERT_TRUE(prepare(tile_settings(map_128, true), buf, ImageResult{}, "t.bin", *work,
                            console.get(), warnings.get()));
        EXPECT_EQ(work->set.tile_count, 0);
        EXPECT_EQ(stored_tiles(*work), Bytes{});
        // An empty grid: the 128x128 map is all 0, the map file's grid has no entry.
        EXPECT_TRUE(std::all_of(work->map.entries, work->map.entries + 16384,
                                [](std::uint16_t e) { return e == 0; }));
        if (!map_128) {
            EXPECT_EQ(work->map.map_width, 0);
            EXPECT_EQ(work->map.map_height, 0);
        }
    }
}

}  // namespace
}  // namespace pixport
