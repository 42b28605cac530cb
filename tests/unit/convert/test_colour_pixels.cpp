// The helpers of the colour stage: between index layouts and colour pixels, in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/pixels.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UnpackNibbles, UndoesThePackingInPlace) {
    const Bytes indices{1, 2, 3, 4, 5, 15, 0};  // an odd count: the last is paired with 0
    Bytes b = indices;
    const std::size_t packed = pack_nibbles(b.data(), b.size(), b.size());
    EXPECT_EQ(packed, 4u);
    unpack_nibbles(b.data(), indices.size());
    EXPECT_EQ(b, indices);
}

TEST(ExpandIndices, ColoursFromTheTableAndAlphaFromTheTransparentEntries) {
    std::uint8_t table[1024] = {};
    const std::uint8_t e1[4] = {0x30, 0x20, 0x10, 0x99};  // blue, green, red, reserved
    const std::uint8_t e2[4] = {0x60, 0x50, 0x40, 0};
    std::copy(e1, e1 + 4, table + 4);
    std::copy(e2, e2 + 4, table + 8);
    bool transparent[256] = {};
    transparent[2] = true;
    Bytes b(12, 0xEE);
    b[0] = 1;
    b[1] = 2;
    b[2] = 1;
    expand_indices(b.data(), 3, 4, table, transparent);
    EXPECT_EQ(b, (Bytes{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 0, 0x10, 0x20, 0x30, 255}));
    Bytes c(9, 0xEE);
    c[0] = 2;
    c[1] = 0;
    c[2] = 1;
    expand_indices(c.data(), 3, 3, table, transparent);
    EXPECT_EQ(c, (Bytes{0x40, 0x50, 0x60, 0, 0, 0, 0x10, 0x20, 0x30}));
}

TEST(RgbToRgb332, EachPixelsOwnColourAndTheTransparentValue) {
    // Red, green, blue, alpha: 0xC0,0x80,0x40 gives 0xD1; white 0xFF; alpha 127 is transparent.
    Bytes b{0xC0, 0x80, 0x40, 255, 0xFF, 0xFF, 0xFF, 128, 1, 2, 3, 127};
    rgb_to_rgb332(b.data(), 3, 3, 4, false, 0x5A);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{0xD1, 0xFF, 0x5A}));
    Bytes c{0xC0, 0x80, 0x40, 1, 2, 3};
    rgb_to_rgb332(c.data(), 2, 2, 3, false, -1);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 2), (Bytes{0xD1, 0x00}));
}

TEST(RgbToRgb332, DitherPlacedByTheDevicesPicture) {
    // Red 31 loses 5 bits: it reaches 32 (red 1) where the matrix's offset is 1 or more.
    Bytes b;
    for (int i = 0; i < 8; ++i) b.insert(b.end(), {31, 0, 0});
    rgb_to_rgb332(b.data(), 8, 4, 3, true, -1);
    // Rows of 4: row 0 offsets (0, 8, 2, 10) << 5 >> 4, row 1 (12, 4, 14, 6) << 5 >> 4.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8),
              (Bytes{0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
}

// A BMP's colour rows, as the reader describes them, become red, green, blue rows top-down.
struct ColourCase {
    std::uint32_t bits;
    std::int32_t width;
    std::int32_t height;
};

class ColourRows : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourRows, BmpColourRowsBecomeRgbRowsTopDown) {
    const ColourCase c = GetParam();
    const auto w = static_cast<std::size_t>(c.width);
    const auto h = static_cast<std::size_t>(c.height);
    const std::size_t step = c.bits / 8;
    const std::size_t stride = (w * step + 3) / 4 * 4;
    const std::size_t offset = 6;
    Bytes file(offset + stride * h, 0xAB);  // padding bytes hold junk
    Bytes expected;
    // Stored bottom-up: stored row s is the device's row h - 1 - s.
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const auto r = static_cast<std::uint8_t>(8 * (y * w + x) % 32);
            const auto g = static_cast<std::uint8_t>(8 * ((x + 3 * y) % 32));
            const auto b = static_cast<std::uint8_t>(8 * ((5 * x + y) % 32));
            std::uint8_t* p = file.data() + offset + (h - 1 - y) * stride + x * step;
            if (c.bits == 16) {
                const unsigned v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;  // 5-5-5
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 8);
                const auto widen = [](unsigned five) {
                    return static_cast<std::uint8_t>((five * 255 + 15) / 31);
                };
                expected.insert(expected.end(), {widen(r >> 3), widen(g >> 3), widen(b >> 3)});
            } else {
                p[0] = b;
                p[1] = g;
                p[2] = r;
                if (step == 4) p[3] = 0x77;
                expected.insert(expected.end(), {r, g, b});
            }
        }
    }
    const std::size_t capacity = offset + std::max(stride, 3 * w) * h + 16;
    file.resize(capacity, 0);
    ImageBuffer buf{file.data(), capacity, offset + stride * h};
    ImageResult image;
    image.pixel_mode = PixelMode::bits8;
    Picture& picture = image.picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.bits_per_pixel = c.bits;
    picture.pixel_offset = offset;
    picture.row_stride = static_cast<std::uint32_t>(stride);
    picture.colour_bytes = 3;
    RunSettings settings;
    settings.pixel_mode = PixelMode::bits8;
    ASSERT_EQ(convert_pixels(settings, buf, image), ImageStatus::ok);
    EXPECT_EQ(image.len, 3 * w * h);
    EXPECT_EQ(image.layout, PixelLayout::colour);
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + 3 * w * h), expected);
}

// 16-bit rows grow (swept from the back) except one pixel wide; 24 and 32 shrink.
INSTANTIATE_TEST_SUITE_P(Bits, ColourRows,
                         ::testing::Values(ColourCase{16, 1, 5}, ColourCase{16, 2, 3},
                                           ColourCase{16, 3, 4}, ColourCase{16, 7, 5},
                                           ColourCase{24, 1, 3}, ColourCase{24, 5, 4},
                                           ColourCase{32, 3, 3}));

}  // namespace
}  // namespace pixport
