#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console_lines.h"
#include "output/tile_files.h"
#include "test_files.h"

namespace pixport {
namespace {

namespace fs = std::filesystem;
using test::Capture;
using test::read_file;
using test::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Distinct bytes, so a part written twice, out of order or cut short shows.
Bytes counting(std::size_t n, std::uint8_t first) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i * 7);
    return v;
}

// Indices that use both bytes: i * 37 + 250 passes 255 early and 65535 on the way.
std::vector<std::uint16_t> indices(std::size_t n) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(i * 37 + 250);
    return v;
}

// The 128x128 map: one byte per entry, the low 8 bits (index 256 wraps to 0), then the tiles.
TEST(TileFiles, Map128WritesTheLowBytesOfTheMapThenTheTiles) {
    std::vector<std::uint16_t> map = indices(16384);
    map[15 * 128 + 1] = 256;
    for (const Bytes& tiles : {counting(64 * 3, 9), Bytes{}}) {
        TempFolder dir;
        Failure failure;
        ASSERT_TRUE(write_tile_map_128(map, tiles, dir / "out.bin", failure));
        const Bytes bytes = read_file(dir / "out.bin");
        ASSERT_EQ(bytes.size(), 16384 + tiles.size());
        for (std::size_t p = 0; p < 16384; ++p) ASSERT_EQ(bytes[p], map[p] & 0xff) << p;
        EXPECT_EQ(bytes[15 * 128 + 1], 0);
        EXPECT_TRUE(std::equal(tiles.begin(), tiles.end(), bytes.begin() + 16384));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
        EXPECT_FALSE(failure.failed());
    }
}

// The tile file, then the map file under the renamed name: width and height, then the
// entries, 16-bit little-endian. More entries than one write chunk holds.
TEST(TileFiles, TilesAndMapWritesTheTileFileThenTheRenamedMapFile) {
    const Bytes tiles = counting(64 * 5, 3);
    const std::vector<std::uint16_t> entries = indices(300 * 200);
    for (const MapGrid& grid : {MapGrid{300, 200, entries}, MapGrid{}}) {
        TempFolder dir;
        Failure failure;
        std::string name = dir / "tiles.bin";
        ASSERT_EQ(write_tiles_and_map(tiles, grid, name, failure), TileWriteResult::ok);
        EXPECT_EQ(name, dir / "tiles.map");
        EXPECT_FALSE(failure.failed());
        EXPECT_EQ(read_file(dir / "tiles.bin"), tiles);
        const Bytes map = read_file(dir / "tiles.map");
        ASSERT_EQ(map.size(), 4 + 2 * grid.entries.size());
        EXPECT_EQ(map[0] | map[1] << 8, grid.width);
        EXPECT_EQ(map[2] | map[3] << 8, grid.height);
        for (std::size_t i = 0; i < grid.entries.size(); ++i) {
            ASSERT_EQ(map[4 + 2 * i] | map[5 + 2 * i] << 8, grid.entries[i]) << i;
        }
    }
}

TEST(TileFiles, MapFileThatCannotBeCreatedKeepsTheTileFile) {
    const Bytes tiles = counting(128, 0);
    const std::vector<std::uint16_t> entries{0, 1};
    const MapGrid map{2, 1, entries};
    Capture console;
    Capture reasons;
    TempFolder dir;
    fs::create_directories(dir / "sub/map");  // a folder where the map file would go
    std::string name = dir / "sub/abc";
    Failure failure;
    EXPECT_EQ(write_tiles_and_map(tiles, map, name, failure), TileWriteResult::map_failed);
    print_failure(console.get(), reasons.get(), failure);
    EXPECT_EQ(console.text(), "Error creating " + (dir / "sub/map") + "\n");
    EXPECT_EQ(reasons.text(), "pixport: " + (dir / "sub/map") + ": Is a directory\n");
    EXPECT_EQ(read_file(dir / "sub/abc").size(), 128u);
    EXPECT_TRUE(fs::is_directory(dir / "sub/map"));

    // A tile file that cannot be written: no map file, and the name is left alone.
    Capture console2;
    Capture reasons2;
    std::string missing = dir / "nowhere/t.bin";
    Failure failure2;
    EXPECT_EQ(write_tiles_and_map(tiles, map, missing, failure2), TileWriteResult::output_failed);
    print_failure(console2.get(), reasons2.get(), failure2);
    EXPECT_EQ(missing, dir / "nowhere/t.bin");
    EXPECT_EQ(console2.text(), "Can't Save '" + missing + "'\n");
    EXPECT_EQ(reasons2.text(), "pixport: " + missing + ": No such file or directory\n");
}

}  // namespace
}  // namespace pixport
