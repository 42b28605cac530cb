#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/console_lines.h"
#include "image/png.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pillow's PNG of a 3 x 2 RGB picture: red, green, blue / white, (8, 4, 8), (7, 3, 7).
const Bytes kTinyRgb = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
                        0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00,
                        0x1b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x05, 0xc1, 0xa1, 0x01, 0x00,
                        0x00, 0x08, 0xc0, 0xa0, 0x19, 0x0c, 0xfe, 0x7f, 0x30, 0x42, 0x2a, 0x95,
                        0xc1, 0xed, 0xe1, 0x01, 0x4b, 0x46, 0x09, 0x10, 0xed, 0xc6, 0xc0, 0x45,
                        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
constexpr std::uint8_t kUntouched = 0xA5;

struct Outcome {
    bool ok;
    Failure failure;
    RunSettings settings;
    ImageResult image;
    Bytes buffer;
};

// Reads `file` in automatic mode from a buffer of `capacity` bytes whose bytes after the file
// hold a marker, so that a refusal can be seen to leave them alone.
Outcome read(const Bytes& file, std::size_t capacity) {
    Outcome r{false, {}, {}, {}, file};
    r.buffer.resize(capacity, kUntouched);
    r.settings.pixel_mode = PixelMode::automatic;
    r.image.offset = 0x55;  // marks what a refusal must leave alone
    r.image.len = 7;
    ImageBuffer buf{r.buffer.data(), capacity, file.size()};
    r.ok = read_png(r.settings, buf, r.image, r.failure);
    // The settings stay as the command line gave them, whatever the reader produced.
    EXPECT_EQ(r.settings.pixel_mode, PixelMode::automatic);
    EXPECT_EQ(r.settings.skip, 0u);
    return r;
}

TEST(ReadPng, TheOutputFollowsTheFileAndMayEndAtTheBuffersLastByte) {
    // 84 bytes of file; the output starts at the next multiple of 64 and takes 12 bytes.
    ASSERT_EQ(kTinyRgb.size(), 84u);
    const Outcome r = read(kTinyRgb, 128 + 12);
    ASSERT_TRUE(r.ok) << r.failure.detail;
    EXPECT_EQ(r.image.offset, 128u);
    EXPECT_EQ(r.image.len, 12u);
    EXPECT_EQ(r.image.pixel_mode, PixelMode::bits24);
    EXPECT_EQ(r.image.layout, PixelLayout::rgb565);
    const Bytes rgb565(r.buffer.begin() + 128, r.buffer.end());
    EXPECT_EQ(rgb565, (Bytes{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x21, 0x08, 0, 0}));
}

TEST(ReadPng, AnOutputOneByteTooLargeIsRefusedBeforeDecoding) {
    const Outcome r = read(kTinyRgb, 128 + 11);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure.kind, FailureKind::too_large_png);
    Failure named = r.failure;
    named.name = "t.png";
    EXPECT_EQ(failure_line(named),
              "Too large PNG 't.png': 3 x 2 pixels need 12 bytes beside the file, 11 are free");
    EXPECT_EQ(r.image.offset, 0x55u);
    EXPECT_EQ(r.image.pixel_mode, PixelMode::raw);
    EXPECT_EQ(r.image.len, 7u);
    for (std::size_t i = kTinyRgb.size(); i < r.buffer.size(); ++i) {
        ASSERT_EQ(r.buffer[i], kUntouched) << i;
    }
}

TEST(ReadPng, TheSignatureTellsAPng) {
    Bytes data = kTinyRgb;
    ImageBuffer buf{data.data(), data.size(), data.size()};
    EXPECT_TRUE(is_png(buf));
    buf.loaded = 7;  // a file cut inside the signature
    EXPECT_FALSE(is_png(buf));
    buf.loaded = data.size();
    data[4] = 'n';
    EXPECT_FALSE(is_png(buf));
}

}  // namespace
}  // namespace pixport
