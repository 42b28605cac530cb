/*
 * Tests that image_reader_for picks a reader from a file's first bytes, that name_asks_image picks
 * automatic mode from a name's ending, and that a reader's describe fills ImageFacts for the
 * summary. Each helper turns a string into a byte vector before the call, so the tests can write
 * file starts as string literals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/readers.h"

namespace pixport {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A null reader becomes "none", so EXPECT_STREQ can compare "no reader" the same way it compares a
// format name.
const char* format_of(const std::string& s) {
    const std::vector<std::uint8_t> b = bytes(s);
    const ImageReader* r = image_reader_for(b);
    return r == nullptr ? "none" : r->format;
}

// The reader is used without a null check, so callers pass only bytes that some reader claims:
// here the PNG signature or "BM".
ImageFacts facts_of(const std::string& s) {
    const std::vector<std::uint8_t> b = bytes(s);
    return image_reader_for(b)->describe(b);
}

const std::string kPng = "\x89PNG\r\n\x1a\n";

TEST(Readers, TheFirstBytesPickTheReader) {
    EXPECT_STREQ(format_of(kPng + "rest"), "PNG");
    // Two bytes are enough to pick the BMP reader, while a PNG needs all eight bytes of its
    // signature, as the next line shows.
    EXPECT_STREQ(format_of("BM"), "BMP");  // the BMP reader refuses what is too short
    EXPECT_STREQ(format_of(kPng.substr(0, 7)), "none");
    EXPECT_STREQ(format_of("B"), "none");
    // A JPEG needs FF D8 followed by a marker byte FF; the FE in the next case is refused.
    EXPECT_STREQ(format_of("\xff\xd8\xff\xe0"), "JPEG");
    EXPECT_STREQ(format_of("\xff\xd8\xfe"), "none");  // no marker after the start of image
    EXPECT_STREQ(format_of("GIF87a"), "GIF");
    EXPECT_STREQ(format_of("GIF89a\x01"), "GIF");
    // A GIF needs "87a" or "89a" and all six bytes of its signature, so "GIF88a" and "GIF89" find
    // no reader.
    EXPECT_STREQ(format_of("GIF88a"), "none");
    EXPECT_STREQ(format_of("GIF89"), "none");
    EXPECT_STREQ(format_of(""), "none");
}

TEST(Readers, AutomaticModeByTheNamesEndingInAnyCase) {
    // The test is on the ending alone: "bmp", "apng" and "jpeg" pass with no dot, and a dot in a
    // folder's name does not matter.
    for (const char* name : {"a.bmp", "a.PNG", "a.BmP", "bmp", "apng", "dir.x/pic.png", "a.jpg",
                             "a.JPEG", "a.JpEg", "photo.Jpg", "x.gif", "X.GIF", "jpeg"}) {
        EXPECT_TRUE(name_asks_image(name)) << name;
    }
    for (const char* name : {"a.bm", "a.bmp ", "a.jpe", "a.jp", "a.gi", "a.jpg.bin", "a.jfif", "mp",
                             "", "a.png.bin"}) {
        EXPECT_FALSE(name_asks_image(name)) << name;
    }
}

TEST(Readers, ThePngHeaderForTheSummary) {
    // In a PNG, byte 24 is the bit depth and byte 25 the colour type: 8 bytes of signature, then
    // the chunk's length, its type, the width and the height, at 4 bytes each.
    std::string s = kPng + std::string(18, '\0');
    s[24] = 16;
    // Colour types 1 and 5 are not PNG colour types, so no name is expected for them.
    const char* types[7] = {"grey", nullptr, "rgb", "palette", "grey_alpha", nullptr, "rgba"};
    for (int t = 0; t < 7; ++t) {
        s[25] = static_cast<char>(t);
        const ImageFacts f = facts_of(s);
        EXPECT_STREQ(f.kind, "png");
        if (types[t] == nullptr) {
            EXPECT_EQ(f.colour_type, nullptr) << t;
        } else {
            EXPECT_STREQ(f.colour_type, types[t]) << t;
            EXPECT_EQ(f.bit_depth, 16);
        }
    }
    // Cut short before the colour type: the format, and nothing of its header.
    const ImageFacts f = facts_of(kPng + std::string(10, '\0'));
    // 18 bytes end before byte 25, so the colour type cannot be read.
    EXPECT_STREQ(f.kind, "png");
    EXPECT_EQ(f.colour_type, nullptr);
}

TEST(Readers, TheBmpHeaderForTheSummary) {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    // 40 is the size of the BMP info header; byte 28 is its bit count, 14 bytes into that header.
    s[14] = 40;
    s[28] = 24;
    ImageFacts f = facts_of(s);
    EXPECT_STREQ(f.kind, "bmp");
    EXPECT_STREQ(f.colour_type, "rgb");
    EXPECT_EQ(f.bit_depth, 24);
    EXPECT_TRUE(f.known_header);
    s[28] = 4;
    f = facts_of(s);
    EXPECT_STREQ(f.colour_type, "palette");
    EXPECT_EQ(f.convert_option, nullptr);  // only automatic mode reads 4-bit pixels
    // "BM" and too few bytes for the bit count: a BMP of no known kind.
    f = facts_of("BM1234");
    EXPECT_STREQ(f.kind, "bmp");
    EXPECT_EQ(f.colour_type, nullptr);
    EXPECT_FALSE(f.known_header);
}

}  // namespace
}  // namespace pixport
