#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/file_kind.h"

namespace pixport {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

FileStart identify(const std::string& s) {
    const std::vector<std::uint8_t> b = bytes(s);
    return identify_file_start(b);
}

std::string describe(const std::string& s) {
    const std::vector<std::uint8_t> b = bytes(s);
    return describe_file_start(b);
}

// A BMP's first bytes: the file header, then the info header's size and, from 18 on, zeros.
std::string bmp_start(std::uint32_t info_size, std::size_t length) {
    std::string s(length, '\0');
    s[0] = 'B';
    s[1] = 'M';
    for (int i = 0; i < 4; ++i) s[14 + i] = static_cast<char>(info_size >> (8 * i));
    return s;
}

TEST(FileKind, ABmpNeedsAnInfoHeaderSizeTheFormatKnows) {
    std::string s = bmp_start(40, 54);
    s[28] = 8;
    EXPECT_EQ(identify(s).kind, FileKind::readable);
    EXPECT_STREQ(identify(s).reader->format, "BMP");
    EXPECT_STREQ(identify(s).facts.convert_option, "-b8");
    EXPECT_TRUE(identify(s).facts.b8_gives_indices);
    // The 12-byte OS/2 header keeps its bit count at 24.
    s = bmp_start(12, 26);
    s[24] = 24;
    EXPECT_EQ(identify(s).kind, FileKind::readable);
    EXPECT_STREQ(identify(s).facts.convert_option, "-b24");
    EXPECT_FALSE(identify(s).facts.b8_gives_indices);
    // "BM" before text, or before a size no BMP has, is no BMP.
    EXPECT_EQ(identify("BMW 320i, 1987\n").kind, FileKind::text);
    EXPECT_EQ(identify(bmp_start(41, 54)).kind, FileKind::other);
}

TEST(FileKind, PngIndexImagesByColourType) {
    std::string s = "\x89PNG\r\n\x1a\n" + std::string(18, '\0');
    s[25] = 3;
    EXPECT_STREQ(identify(s).facts.convert_option, "-b8");
    s[25] = 0;
    EXPECT_STREQ(identify(s).facts.convert_option, "-b8");
    s[25] = 2;
    EXPECT_STREQ(identify(s).facts.convert_option, "-b24");
    EXPECT_EQ(identify(s).kind, FileKind::readable);
    EXPECT_STREQ(identify(s).reader->format, "PNG");
}

TEST(FileKind, TextIsPrintableAsciiOrWellFormedUtf8) {
    EXPECT_EQ(describe("x\ty\r\n\f"), "a text file");
    EXPECT_EQ(describe("gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac\n"), "a text file");
    // A sequence cut short by the end of the window is still text; a stray byte is not.
    EXPECT_EQ(describe(std::string(511, 'a') + "\xe2\x82"), "a text file");
    EXPECT_EQ(describe("caf\xe9 au lait"), "its first bytes are 63 61 66 e9 20 61 75 20");
    EXPECT_EQ(describe("ab\x1b[0m"), "6 bytes: 61 62 1b 5b 30 6d");
}

TEST(FileKind, WordsForShortAndEmptyFiles) {
    EXPECT_EQ(describe(""), "an empty file");
    EXPECT_EQ(describe(std::string(1, '\0')), "1 byte: 00");
    EXPECT_EQ(describe(bmp_start(40, 30)), "30 bytes, too few for a BMP header");
    EXPECT_EQ(describe("GIF89a"), "6 bytes, too few for a GIF header");
    EXPECT_EQ(describe("GIF89a" + std::string(7, '\0')), "a GIF image");
    EXPECT_EQ(describe(std::string("RIFF\x10\0\0\0WAVE", 12)),
              "its first bytes are 52 49 46 46 10 00 00 00");
    EXPECT_EQ(describe(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "a WebP image");
}

}  // namespace
}  // namespace pixport
