/*
 * Checks how the preview widens packed colours: rgb_of_565 and rgb_of_332 write three 8-bit
 * channels through a pointer, and each channel's few bits are repeated to fill eight, so all zeros
 * give 0 and all ones give 255.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "output/preview.h"

namespace pixport {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb of565(std::uint32_t v) {
    Rgb c{};
    rgb_of_565(v, c.data());
    return c;
}

Rgb of332(std::uint32_t v) {
    Rgb c{};
    rgb_of_332(v, c.data());
    return c;
}

TEST(PreviewColours, Rgb565WidensByRepeatingBits) {
    EXPECT_EQ(of565(0x0000), (Rgb{0, 0, 0}));
    EXPECT_EQ(of565(0xFFFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(of565(0xF800), (Rgb{255, 0, 0}));
    EXPECT_EQ(of565(0x07E0), (Rgb{0, 255, 0}));
    EXPECT_EQ(of565(0x001F), (Rgb{0, 0, 255}));
    // 10000 100000 10000: 0x84 for red and blue, 0x82 for green.
    EXPECT_EQ(of565(0x8410), (Rgb{0x84, 0x82, 0x84}));
}

TEST(PreviewColours, Rgb332WidensByRepeatingBits) {
    EXPECT_EQ(of332(0x00), (Rgb{0, 0, 0}));
    EXPECT_EQ(of332(0xFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(of332(0xE0), (Rgb{255, 0, 0}));
    EXPECT_EQ(of332(0x1C), (Rgb{0, 255, 0}));
    // 100 100 10: 0x92 for red and green, 2 x 0x55 for blue.
    EXPECT_EQ(of332(0x92), (Rgb{0x92, 0x92, 0xAA}));
    // Blue has only two bits in 332, so 01 repeated four times gives 01010101, which is 0x55.
    EXPECT_EQ(of332(0x01), (Rgb{0, 0, 0x55}));
}

}  // namespace
}  // namespace pixport
