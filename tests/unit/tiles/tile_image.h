// Small synthetic 8-bit images for the tile tests, and a plain first-match tile scan to check
// the tile set against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image_buffer.h"

namespace pixport::test {

using TileBytes = std::array<std::uint8_t, 64>;

// An image of `width` x `height` one-byte pixels at `skip` in a buffer of `capacity` bytes.
struct TestImage {
    std::vector<std::uint8_t> bytes;
    std::size_t skip = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    TestImage(std::int32_t w, std::int32_t h, std::size_t at = 0, std::size_t capacity = 0)
        : bytes(capacity != 0 ? capacity
                              : at + static_cast<std::size_t>(w) * static_cast<std::size_t>(h)),
          skip(at), width(w), height(h) {}

    ImageBuffer buffer() {
        ImageBuffer b;
        b.data = bytes.data();
        b.capacity = bytes.size();
        b.loaded = bytes.size();
        return b;
    }
    std::uint8_t& pixel(std::int32_t x, std::int32_t y) {
        return bytes[skip + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)];
    }
    void put_tile(std::int32_t column, std::int32_t row, const TileBytes& t) {
        for (int i = 0; i < 64; ++i)
            pixel(column * 8 + i % 8, row * 8 + i / 8) = t[static_cast<std::size_t>(i)];
    }
    TileBytes tile_at(std::int32_t column, std::int32_t row) {
        TileBytes t{};
        for (int i = 0; i < 64; ++i)
            t[static_cast<std::size_t>(i)] = pixel(column * 8 + i % 8, row * 8 + i / 8);
        return t;
    }
};

// Indices by a plain scan from index 0 over the tiles seen so far, row by row over the grid;
// `distinct` receives the tiles in the order they were first stored.
inline std::vector<std::int32_t> reference_indices(TestImage& image, bool dedup,
                                                   std::vector<TileBytes>& stored) {
    std::vector<std::int32_t> indices;
    stored.clear();
    for (std::int32_t r = 0; r < image.height / 8; ++r) {
        for (std::int32_t c = 0; c < image.width / 8; ++c) {
            const TileBytes t = image.tile_at(c, r);
            std::int32_t found = -1;
            if (dedup) {
                for (std::size_t k = 0; k < stored.size(); ++k) {
                    if (std::memcmp(stored[k].data(), t.data(), 64) == 0) {
                        found = static_cast<std::int32_t>(k);
                        break;
                    }
                }
            }
            if (found < 0) {
                found = static_cast<std::int32_t>(stored.size());
                stored.push_back(t);
            }
            indices.push_back(found);
        }
    }
    return indices;
}

}  // namespace pixport::test
