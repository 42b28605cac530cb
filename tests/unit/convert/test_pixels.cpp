#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/pixels.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PackNibbles, LeftPixelInTheLowNibbleAndExcessAddsOn) {
    Bytes b{5, 10, 0x12, 0x03};
    EXPECT_EQ(pack_nibbles(b.data(), 4, 2),
              2u);  // `available` too small for positions past the image
    EXPECT_EQ(b[0], 0xA5);
    EXPECT_EQ(b[1], 0x42);
}

TEST(PackNibbles, OddCountKeepsTheLastPixelPairedWithZero) {
    Bytes b{1, 2, 3, 0x7};  // the byte after the image must not end up in the last nibble
    EXPECT_EQ(pack_nibbles(b.data(), 3, 3), 2u);
    EXPECT_EQ(b[0], 0x21);
    EXPECT_EQ(b[1], 0x03);
}

TEST(PackNibbles, PositionsPastTheImageStopAtTheAvailableBytes) {
    // 4 pixels: positions 2 and 3 pair bytes 4-5 and 6-7 while both lie inside `available`.
    Bytes b{1, 2, 3, 4, 5, 6, 7};
    pack_nibbles(b.data(), 4, b.size());
    EXPECT_EQ(b, (Bytes{0x21, 0x43, 0x65, 4, 5, 6, 7}));
    Bytes c{1, 2, 3, 4, 5, 6, 7, 8};
    pack_nibbles(c.data(), 4, c.size());
    EXPECT_EQ(c, (Bytes{0x21, 0x43, 0x65, 0x87, 5, 6, 7, 8}));
}

TEST(Rgb332, ColourTableLookup) {
    std::uint8_t table[1024] = {};
    const std::uint8_t entry3[4] = {0x40, 0x80, 0xC0, 0x99};  // blue, green, red, reserved
    std::copy(entry3, entry3 + 4, table + 12);
    std::fill(table + 4 * 255, table + 4 * 255 + 3, 0xFF);
    Bytes b{3, 255, 0, 3};
    apply_rgb332(b.data(), b.size(), table);
    EXPECT_EQ(b, (Bytes{0xD1, 0xFF, 0x00, 0xD1}));
}

// RGB565 of one pixel written out the plain way, for comparison.
Bytes rgb565_reference(const Bytes& src, std::size_t step) {
    Bytes out;
    for (std::size_t i = 0; i + step <= src.size(); i += step) {
        const unsigned v = (src[i + 2] >> 3) << 11 | (src[i + 1] >> 2) << 5 | src[i] >> 3;
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

TEST(Rgb565, PrimariesAndWhiteFrom24And32Bits) {
    const Bytes expected{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
    Bytes b24{0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF};  // red, green, blue, white
    to_rgb565(b24.data(), b24.data(), 4, 3);
    EXPECT_EQ(Bytes(b24.begin(), b24.begin() + 8), expected);
    // The fourth byte of a 32-bit pixel plays no part.
    Bytes b32{0, 0, 0xFF, 0x12, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0x80};
    to_rgb565(b32.data(), b32.data(), 4, 4);
    EXPECT_EQ(Bytes(b32.begin(), b32.begin() + 8), expected);
}

TEST(Rgb565, InPlaceRunsOfEveryLengthMatchThePlainFormula) {
    // Lengths around the widths the fast paths work in, so every tail is covered; the buffer
    // holds exactly the pixels, so a read past the run shows under the address sanitizer.
    for (const std::size_t step : {3u, 4u}) {
        for (std::size_t n = 1; n < 140; n += (n < 70 ? 1 : 7)) {
            Bytes b(n * step);
            for (std::size_t i = 0; i < b.size(); ++i)
                b[i] = static_cast<std::uint8_t>(i * 151 + 17);
            const Bytes expected = rgb565_reference(b, step);
            to_rgb565(b.data(), b.data(), n, static_cast<unsigned>(step));
            ASSERT_EQ(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(2 * n)), expected)
                << "step " << step << " pixels " << n;
        }
    }
}

TEST(FlipRows, OddAndEvenHeights) {
    Bytes three{1, 2, 3, 4, 5, 6};  // 3 rows of 2 bytes: rows 0 and 2 trade places
    flip_rows(three.data(), 2, 3);
    EXPECT_EQ(three, (Bytes{5, 6, 3, 4, 1, 2}));
    Bytes four{1, 2, 3, 4};
    flip_rows(four.data(), 1, 4);
    EXPECT_EQ(four, (Bytes{4, 3, 2, 1}));
    Bytes one{7, 8};
    flip_rows(one.data(), 2, 1);
    flip_rows(one.data(), 2, 0);
    EXPECT_EQ(one, (Bytes{7, 8}));
}

TEST(FlipRows, RowsLongerThanTheScratchSlice) {
    const std::size_t row = 40000;
    Bytes b(row * 3);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i / row + 1 + i % 7);
    Bytes expected(b.begin() + 2 * row, b.end());
    expected.insert(expected.end(), b.begin() + row, b.begin() + 2 * row);
    expected.insert(expected.end(), b.begin(), b.begin() + row);
    flip_rows(b.data(), row, 3);
    EXPECT_EQ(b, expected);
}

TEST(ConvertPixels, RefusesAPictureThatDoesNotFitTheBuffer) {
    Bytes data(64, 1);
    ImageBuffer buf{data.data(), data.size(), data.size()};
    RunSettings s;
    ImageResult image;
    Picture& picture = image.picture;
    picture.pixel_offset = 8;
    picture.width = 8;
    picture.height = 8;  // 64 bytes from offset 8: 8 too many
    image.len = 5;
    for (const PixelMode mode :
         {PixelMode::bits4, PixelMode::bits8, PixelMode::bits24, PixelMode::bits32}) {
        image.pixel_mode = mode;
        const std::uint32_t bits = pixel_mode_bits(mode);
        picture.row_stride = bits == 4 ? 8 : bits;  // 8 pixels of one byte, or of bits / 8 bytes
        EXPECT_EQ(convert_pixels(s, buf, image), ImageStatus::truncated) << bits;
    }
    image.pixel_mode = PixelMode::raw;
    s.raw32_mode = true;
    picture.row_stride = 0;
    EXPECT_EQ(convert_pixels(s, buf, image), ImageStatus::truncated);
    EXPECT_EQ(image.len, 5u);
    EXPECT_EQ(data, Bytes(64, 1));

    // A stride shorter than a row of the mode's pixels would let the last row reach past the
    // checked area: refused, whatever the reader said.
    s.raw32_mode = false;
    picture.pixel_offset = 0;
    picture.height = 2;
    for (const PixelMode mode :
         {PixelMode::bits4, PixelMode::bits8, PixelMode::bits24, PixelMode::bits32}) {
        image.pixel_mode = mode;
        const std::uint32_t bits = pixel_mode_bits(mode);
        picture.row_stride = (bits == 4 ? 8 : bits) - 1;
        EXPECT_EQ(convert_pixels(s, buf, image), ImageStatus::unsupported) << bits;
    }
    picture.nibble_pixels = true;  // 4-bit pairs: 8 pixels in 4 bytes
    image.pixel_mode = PixelMode::bits4;
    picture.row_stride = 3;
    EXPECT_EQ(convert_pixels(s, buf, image), ImageStatus::unsupported);
    picture.row_stride = 4;
    EXPECT_EQ(convert_pixels(s, buf, image), ImageStatus::ok);
    EXPECT_EQ(image.len, 8u);
    EXPECT_EQ(Bytes(data.begin() + 8, data.end()), Bytes(56, 1));
}

TEST(Dither, Rgb565OffsetsByPlace) {
    // One grey pixel (blue, green, red) 0x81 in each column of rows 0 and 1: the offsets are
    // M[y][x] / 2 for red and blue, M[y][x] / 4 for green.
    for (const std::size_t row : {0u, 1u, 4u, 5u}) {
        Bytes px(4 * 3, 0x81);
        Bytes out(8);
        to_rgb565_dithered(out.data(), px.data(), 4, 3, row);
        const std::uint8_t* m = kDitherMatrix[row % 4];
        for (std::size_t x = 0; x < 4; ++x) {
            const unsigned rb = (0x81u + ((m[x] << 3u) >> 4)) >> 3;
            const unsigned g = (0x81u + ((m[x] << 2u) >> 4)) >> 2;
            const unsigned v = rb << 11 | g << 5 | rb;
            EXPECT_EQ(out[2 * x] | out[2 * x + 1] << 8, v) << row << " " << x;
        }
    }
    // Channels saturate at 255 rather than wrapping.
    Bytes white(3 * 4, 0xFF);
    to_rgb565_dithered(white.data(), white.data(), 4, 3, 1);
    EXPECT_EQ(Bytes(white.begin(), white.begin() + 8), Bytes(8, 0xFF));
}

TEST(Dither, Rgb332PlacesPixelsInRowsOfTheWidth) {
    std::uint8_t table[1024] = {};
    table[4 * 1] = 0x00;      // blue: 0 + at most 60 stays below 0x40
    table[4 * 1 + 1] = 0x10;  // green: 0x10 + 2 x M reaches 0x20 where M >= 8
    table[4 * 1 + 2] = 0x1F;  // red: 0x1F + 2 x M reaches 0x20 where M >= 1
    Bytes px(3 * 4, 1);       // 3 rows of 4
    apply_rgb332_dithered(px.data(), px.size(), 4, table);
    for (std::size_t i = 0; i < px.size(); ++i) {
        const unsigned m = kDitherMatrix[i / 4][i % 4];
        const unsigned expected = (m >= 1 ? 1u << 5 : 0u) | (m >= 8 ? 1u << 2 : 0u);
        EXPECT_EQ(px[i], expected) << i;
    }
}

TEST(Dither, ConvertPixelsPlacesStoredRowsByTheDevicesOrder) {
    // A bottom-up 24-bit picture of 1 x 2: the stored first row is the device's row 1.
    Bytes data = {0x81, 0x81, 0x81, 0x41, 0x41, 0x41};
    ImageBuffer buf{data.data(), data.size(), data.size()};
    RunSettings s;
    s.dither = true;
    ImageResult image;
    image.pixel_mode = PixelMode::bits24;
    Picture& picture = image.picture;
    picture.width = 1;
    picture.height = 2;
    picture.row_stride = 3;
    image.len = 6;
    ASSERT_EQ(convert_pixels(s, buf, image), ImageStatus::ok);
    ASSERT_EQ(image.len, 4u);
    EXPECT_EQ(image.layout, PixelLayout::rgb565);
    Bytes row0(2), row1(2);
    const Bytes top = {0x41, 0x41, 0x41};
    const Bytes bottom = {0x81, 0x81, 0x81};
    to_rgb565_dithered(row0.data(), top.data(), 1, 3, 0);
    to_rgb565_dithered(row1.data(), bottom.data(), 1, 3, 1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), row0);
    EXPECT_EQ(Bytes(data.begin() + 2, data.begin() + 4), row1);
}

}  // namespace
}  // namespace pixport
