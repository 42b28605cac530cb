#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/device_colour.h"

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

TEST(DeviceColour, Rgb565WidensByRepeatingBits) {
    EXPECT_EQ(of565(0x0000), (Rgb{0, 0, 0}));
    EXPECT_EQ(of565(0xFFFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(of565(0xF800), (Rgb{255, 0, 0}));
    EXPECT_EQ(of565(0x07E0), (Rgb{0, 255, 0}));
    EXPECT_EQ(of565(0x001F), (Rgb{0, 0, 255}));
    // 10000 100000 10000: 0x84 for red and blue, 0x82 for green.
    EXPECT_EQ(of565(0x8410), (Rgb{0x84, 0x82, 0x84}));
}

TEST(DeviceColour, Rgb332WidensByRepeatingBits) {
    EXPECT_EQ(of332(0x00), (Rgb{0, 0, 0}));
    EXPECT_EQ(of332(0xFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(of332(0xE0), (Rgb{255, 0, 0}));
    EXPECT_EQ(of332(0x1C), (Rgb{0, 255, 0}));
    // 100 100 10: 0x92 for red and green, 2 x 0x55 for blue.
    EXPECT_EQ(of332(0x92), (Rgb{0x92, 0x92, 0xAA}));
    EXPECT_EQ(of332(0x01), (Rgb{0, 0, 0x55}));
}

TEST(DeviceColour, PackingKeepsEachChannelsHighBits) {
    // One channel at a time over all 256 levels: the others stay 0 and the channel lands in
    // its own bits.
    for (std::uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(rgb565_of(v, 0, 0), (v >> 3) << 11) << v;
        EXPECT_EQ(rgb565_of(0, v, 0), (v >> 2) << 5) << v;
        EXPECT_EQ(rgb565_of(0, 0, v), v >> 3) << v;
        EXPECT_EQ(rgb332_of(v, 0, 0), (v >> 5) << 5) << v;
        EXPECT_EQ(rgb332_of(0, v, 0), (v >> 5) << 2) << v;
        EXPECT_EQ(rgb332_of(0, 0, v), v >> 6) << v;
    }
}

// Every value the device can show packs back to itself: the packing and the widening are one
// rule seen from its two sides.
TEST(DeviceColour, EveryRgb565ValueRoundTrips) {
    for (std::uint32_t v = 0; v < 0x10000; ++v) {
        const Rgb c = of565(v);
        ASSERT_EQ(rgb565_of(c[0], c[1], c[2]), v) << std::hex << v;
    }
}

TEST(DeviceColour, EveryRgb332ValueRoundTrips) {
    for (std::uint32_t v = 0; v < 0x100; ++v) {
        const Rgb c = of332(v);
        ASSERT_EQ(rgb332_of(c[0], c[1], c[2]), v) << std::hex << v;
    }
}

// The one-word form the conversions' wide loops use agrees with the channel form on every
// 24-bit colour.
TEST(DeviceColour, WordFormAgreesOnEveryColour) {
    for (std::uint32_t bgr = 0; bgr < 0x1000000; ++bgr) {
        const std::uint32_t b = bgr & 0xFF, g = (bgr >> 8) & 0xFF, r = bgr >> 16;
        if (rgb565_of_bgr(bgr) != rgb565_of(r, g, b)) {
            FAIL() << std::hex << bgr << ": " << rgb565_of_bgr(bgr) << " != " << rgb565_of(r, g, b);
        }
    }
}

}  // namespace
}  // namespace pixport
