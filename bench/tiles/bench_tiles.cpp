// The tile stage alone on a 16384x16384 8-bit image of 4,194,304 tiles drawn from 2048
// distinct ones: the stage as the tool runs it (cut, hashed search, map), a plain first-match
// memcmp scan over the stored tiles as the baseline, and the cut by itself. Two alphabets:
// random tiles, and tiles that share their first 62 bytes, which is the slow case of a scan.
//
//   cmake -S . -B build/bench -G Ninja -DPIXPORT_BENCH=ON -DPIXPORT_TESTS=OFF
//   ninja -C build/bench bench_tiles && build/bench/bench/tiles/bench_tiles
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tiles/tile_map.h"

namespace {

using namespace pixport;

constexpr std::int32_t kSide = 16384;
constexpr std::int32_t kGrid = kSide / 8;
constexpr std::uint32_t kDistinct = 2048;

std::uint64_t splitmix(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Image {
    std::vector<std::uint8_t> pixels;
    ImageBuffer buffer() { return ImageBuffer{pixels.data(), pixels.size(), pixels.size()}; }
};

// Every grid position gets one of 2048 tiles at random; the first 2048 positions get each once,
// so all 2048 appear.
Image& image(bool shared_prefix) {
    static std::unique_ptr<Image> images[2];
    auto& slot = images[shared_prefix ? 1 : 0];
    if (slot) return *slot;
    std::vector<std::uint8_t> alphabet(std::size_t{kDistinct} * 64);
    std::uint64_t seed = shared_prefix ? 2 : 1;
    for (std::uint32_t t = 0; t < kDistinct; ++t) {
        std::uint8_t* tile = &alphabet[std::size_t{t} * 64];
        for (std::size_t i = 0; i < 64; ++i) {
            tile[i] =
                shared_prefix ? std::uint8_t{0x5a} : static_cast<std::uint8_t>(splitmix(seed));
        }
        tile[62] = static_cast<std::uint8_t>(t >> 8);
        tile[63] = static_cast<std::uint8_t>(t);
    }
    slot = std::make_unique<Image>();
    slot->pixels.resize(std::size_t{kSide} * kSide);
    for (std::int32_t r = 0; r < kGrid; ++r) {
        for (std::int32_t c = 0; c < kGrid; ++c) {
            const std::uint32_t n = static_cast<std::uint32_t>(r * kGrid + c);
            const std::uint32_t t =
                n < kDistinct ? n : static_cast<std::uint32_t>(splitmix(seed) % kDistinct);
            for (std::size_t i = 0; i < 8; ++i) {
                std::memcpy(&slot->pixels[(std::size_t(r) * 8 + i) * kSide + std::size_t(c) * 8],
                            &alphabet[std::size_t{t} * 64 + i * 8], 8);
            }
        }
    }
    return *slot;
}

struct WorkDeleter {
    void operator()(TileWork* w) const { destroy_tile_work(w); }
};

ImageResult geometry() {
    ImageResult g;
    g.pixel_mode = PixelMode::bits8;
    g.picture.width = kSide;
    g.picture.height = kSide;
    return g;
}

RunSettings settings() {
    RunSettings s;
    s.pixel_mode = PixelMode::bits8;
    s.tile_form = TileForm::tiles_and_map;
    s.dedup_tiles = true;
    return s;
}

// The whole tile stage as the tool runs it for -b8 -m8 -r1.
void BM_TileStageHashed(benchmark::State& state) {
    Image& img = image(state.range(0) != 0);
    std::unique_ptr<TileWork, WorkDeleter> work(create_tile_work());
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        Failure failure;
        if (!prepare_tile_output(settings(), img.buffer(), geometry(), "tiles.bin", *work, failure,
                                 null)) {
            state.SkipWithError("tile stage refused the image");
            break;
        }
        benchmark::DoNotOptimize(work->map.entries[kTileMapEntries - 1]);
    }
    std::fclose(null);
    state.counters["tiles"] = work->set.tile_count;
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

// The same cut and map, searching by a first-match memcmp scan over the stored tiles.
void BM_TileStageLinearScan(benchmark::State& state) {
    Image& img = image(state.range(0) != 0);
    std::unique_ptr<TileWork, WorkDeleter> work(create_tile_work());
    for (auto _ : state) {
        TileSet& set = work->set;
        set.tile_count = 0;
        const std::uint8_t* px = img.pixels.data();
        for (std::int32_t r = 0; r < kGrid; ++r) {
            for (std::int32_t c = 0; c < kGrid; ++c) {
                Tile t;
                const std::uint8_t* p = px + std::size_t(r) * 8 * kSide + std::size_t(c) * 8;
                for (std::size_t i = 0; i < 8; ++i) std::memcpy(t.bytes + i * 8, p + i * kSide, 8);
                std::int32_t k = 0;
                while (k < set.tile_count && std::memcmp(set.tiles[k].bytes, t.bytes, 64) != 0) ++k;
                if (k == set.tile_count) set.tiles[set.tile_count++] = t;
                work->map.entries[std::size_t(r) * kGrid + std::size_t(c)] =
                    static_cast<std::uint16_t>(k);
            }
        }
        benchmark::DoNotOptimize(work->map.entries[kTileMapEntries - 1]);
    }
    // Check the stage against the scan once: the same map, entry for entry.
    std::unique_ptr<TileWork, WorkDeleter> hashed(create_tile_work());
    std::FILE* null = std::fopen("/dev/null", "w");
    Failure failure;
    prepare_tile_output(settings(), img.buffer(), geometry(), "tiles.bin", *hashed, failure, null);
    std::fclose(null);
    if (std::memcmp(hashed->map.entries, work->map.entries, sizeof work->map.entries) != 0 ||
        hashed->set.tile_count != work->set.tile_count) {
        state.SkipWithError("the hashed stage and the scan disagree");
    }
    state.counters["tiles"] = work->set.tile_count;
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

// Cutting alone: every tile copied out of the image and folded into a checksum.
void BM_CutOnly(benchmark::State& state) {
    Image& img = image(false);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        const std::uint8_t* px = img.pixels.data();
        for (std::int32_t r = 0; r < kGrid; ++r) {
            for (std::int32_t c = 0; c < kGrid; ++c) {
                const std::uint8_t* p = px + std::size_t(r) * 8 * kSide + std::size_t(c) * 8;
                std::uint64_t w[8];
                for (std::size_t i = 0; i < 8; ++i) std::memcpy(&w[i], p + i * kSide, 8);
                for (const std::uint64_t v : w) sum += v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

}  // namespace

BENCHMARK(BM_CutOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TileStageHashed)
    ->ArgName("shared_prefix")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_TileStageLinearScan)
    ->ArgName("shared_prefix")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
