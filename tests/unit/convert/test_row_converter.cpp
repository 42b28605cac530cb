#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/row_converter.h"
#include "core/device_colour.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

RowConversion conversion(RowTarget target, std::size_t width) {
    RowConversion c;
    c.target = target;
    c.width = width;
    return c;
}

// Converts `rows` (each `width` pixels of `source`) into a fresh output, top row first.
Bytes convert(const RowConversion& c, const RowSource& source, const std::vector<Bytes>& rows,
              std::size_t out_bytes, IndexAbove15* wide = nullptr, const Bytes* keyed = nullptr) {
    Bytes out(out_bytes, 0xEE);
    RowConverter converter(c, source, out.data());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        converter.put(rows[y].data(), y, keyed != nullptr ? keyed->data() : nullptr);
    }
    converter.finish();
    if (wide != nullptr) *wide = converter.index_above_15();
    return out;
}

TEST(RowConverter, NibblesRunOnAcrossRowEndsAndAnOddLastPixelPairsWithZero) {
    const RowConversion c = conversion(RowTarget::nibbles, 3);
    EXPECT_EQ(convert(c, index_row(), {{1, 2, 3}, {4, 5, 6}}, 3), (Bytes{0x21, 0x43, 0x65}));
    EXPECT_EQ(convert(c, index_row(), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 5),
              (Bytes{0x21, 0x43, 0x65, 0x87, 0x09}));
}

TEST(RowConverter, TheFirstIndexAbove15InTheDevicesOrderIsNoted) {
    RowConversion c = conversion(RowTarget::nibbles, 4);
    c.find_index_above_15 = true;
    IndexAbove15 wide;
    // Left + 16 x right, modulo 256, as before the refusal existed: 0x12 + 16 x 3 = 0x42.
    const Bytes out = convert(c, index_row(), {{1, 2, 3, 4}, {0x12, 3, 16, 1}}, 4, &wide);
    EXPECT_EQ(out, (Bytes{0x21, 0x43, 0x42, 0x20}));
    EXPECT_TRUE(wide.found);
    EXPECT_EQ(wide.x, 0u);
    EXPECT_EQ(wide.y, 1u);
    EXPECT_EQ(wide.index, 0x12u);
    c.find_index_above_15 = false;
    convert(c, index_row(), {{1, 2, 3, 4}, {0x12, 3, 16, 1}}, 4, &wide);
    EXPECT_FALSE(wide.found);
}

TEST(RowConverter, PackedIndexRowsHoldTheLeftPixelInTheHighestBits) {
    RowSource four = index_row();
    four.bits = 4;
    // A BMP's or PNG's 4-bit row: 0x12 0x3? is 1, 2, 3; the device's nibbles hold it low first.
    EXPECT_EQ(convert(conversion(RowTarget::nibbles, 3), four, {{0x12, 0x3F}, {0x45, 0x6F}}, 3),
              (Bytes{0x21, 0x43, 0x65}));
    RowSource one = index_row();
    one.bits = 1;
    EXPECT_EQ(convert(conversion(RowTarget::indices, 10), one, {{0xA5, 0x80}}, 10),
              (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
    RowSource two = index_row();
    two.bits = 2;
    EXPECT_EQ(convert(conversion(RowTarget::indices, 5), two, {{0x1B, 0xC0}}, 5),
              (Bytes{0, 1, 2, 3, 3}));
}

TEST(RowConverter, StoredRowsConvertInPlaceTopRowFirst) {
    // Two padded rows of 3 blue, green, red pixels (12 bytes each) become 6 RGB565 pixels
    // from the same start, as a BMP's rows do.
    Bytes area(24, 0);
    const std::uint8_t bgr[6][3] = {{0, 0, 255},     {0, 255, 0}, {255, 0, 0},
                                    {255, 255, 255}, {8, 4, 16},  {1, 2, 3}};
    for (std::size_t i = 0; i < 6; ++i) {
        for (std::size_t k = 0; k < 3; ++k) area[(i / 3) * 12 + (i % 3) * 3 + k] = bgr[i][k];
    }
    RowConverter rows(conversion(RowTarget::rgb565, 3), bgr_row(3), area.data());
    rows.put(area.data(), 0);
    rows.put(area.data() + 12, 1);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::uint16_t v = rgb565_of(bgr[i][2], bgr[i][1], bgr[i][0]);
        EXPECT_EQ(area[2 * i] | area[2 * i + 1] << 8, v) << i;
    }
}

TEST(RowConverter, IndexRowsAndColourRowsGiveTheSameDitheredColours) {
    // One dither for both: an index row through its table, and the same colours as pixels.
    std::uint8_t table[1024] = {};
    Bytes indices;
    Bytes rgb;
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint8_t c[3] = {static_cast<std::uint8_t>(37 * i),
                                   static_cast<std::uint8_t>(250 - 29 * i),
                                   static_cast<std::uint8_t>(17 + 11 * i)};
        table[4 * i] = c[2];
        table[4 * i + 1] = c[1];
        table[4 * i + 2] = c[0];
        indices.push_back(static_cast<std::uint8_t>(i));
        rgb.insert(rgb.end(), c, c + 3);
    }
    const RowSource colours{false, 8, 3, 0, 1, 2, kNoChannel};
    for (const RowTarget target : {RowTarget::rgb332, RowTarget::rgb565}) {
        RowConversion c = conversion(target, 8);
        c.table = table;
        c.dither = true;
        const std::size_t n = target == RowTarget::rgb332 ? 8 : 16;
        const std::vector<Bytes> by_index(5, indices);
        const std::vector<Bytes> by_colour(5, rgb);
        const Bytes a = convert(c, index_row(), by_index, 5 * n);
        EXPECT_EQ(a, convert(c, colours, by_colour, 5 * n));
        c.dither = false;
        EXPECT_NE(a, convert(c, index_row(), by_index, 5 * n));  // the dither did something
    }
}

TEST(RowConverter, TransparentPixelsBecomeTheValueAskedFor) {
    std::uint8_t table[1024] = {};
    table[4 * 1] = table[4 * 1 + 1] = table[4 * 1 + 2] = 200;
    bool transparent[256] = {};
    transparent[2] = true;
    RowConversion c = conversion(RowTarget::rgb332, 3);
    c.table = table;
    c.transparent_entry = transparent;
    c.transparent = 0x5A;
    c.dither = true;
    EXPECT_EQ(convert(c, index_row(), {{1, 2, 0}}, 3), (Bytes{0xDB, 0x5A, 0x00}));
    // Colour pixels: alpha below 128.
    const RowSource rgba{false, 8, 4, 0, 1, 2, 3};
    c = conversion(RowTarget::rgb565, 2);
    c.transparent = 0x1234;
    EXPECT_EQ(convert(c, rgba, {{255, 255, 255, 127, 255, 255, 255, 128}}, 4),
              (Bytes{0x34, 0x12, 0xFF, 0xFF}));
    // The file's one transparent colour: alpha 0 in blue, green, red, alpha.
    const RowSource rgb{false, 8, 3, 0, 1, 2, kNoChannel};
    const Bytes keyed{0, 1};
    EXPECT_EQ(
        convert(conversion(RowTarget::bgra, 2), rgb, {{1, 2, 3, 4, 5, 6}}, 8, nullptr, &keyed),
        (Bytes{3, 2, 1, 255, 6, 5, 4, 0}));
}

TEST(RowConverter, CountsTheTransparentPixelsItConvertsWithTheirColours) {
    // Colour rows with alpha: below 128 counts, 128 does not; the keyed colour counts too.
    RowConversion c = conversion(RowTarget::rgb565, 3);
    c.count_transparent = true;
    RowSource rgba{false, 8, 4, 0, 1, 2, 3};
    const Bytes row{1, 2, 3, 127, 4, 5, 6, 128, 7, 8, 9, 0};
    const Bytes keyed{0, 1, 0};
    Bytes out(12);  // two device rows of three RGB565 pixels
    RowConverter colours(c, rgba, out.data());
    colours.put(row.data(), 0);
    EXPECT_EQ(colours.transparent_pixels(), 2u);
    colours.put(row.data(), 1, keyed.data());
    EXPECT_EQ(colours.transparent_pixels(), 5u);
    // Index rows: the transparent entries' pixels.
    bool transparent[256] = {};
    transparent[2] = true;
    std::uint8_t table[1024] = {};
    RowConversion i = conversion(RowTarget::indices, 4);
    i.table = table;
    i.transparent_entry = transparent;
    i.count_transparent = true;
    const Bytes idx{2, 0, 2, 2};
    Bytes out8(4);
    RowConverter indices(i, index_row(), out8.data());
    indices.put(idx.data(), 0);
    EXPECT_EQ(indices.transparent_pixels(), 3u);
    EXPECT_EQ(out8, idx);
    // Not asked: nothing is counted.
    i.count_transparent = false;
    RowConverter quiet(i, index_row(), out8.data());
    quiet.put(idx.data(), 0);
    EXPECT_EQ(quiet.transparent_pixels(), 0u);
}

}  // namespace
}  // namespace pixport
