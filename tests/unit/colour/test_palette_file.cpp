// The palette file reader on the text forms and the 1024-byte form, from a few bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colour/palette_file.h"

namespace pixport {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct TextCase {
    const char* text;
    PaletteForm form;
    std::uint32_t count;
    std::uint8_t last_red;  // red of the last entry
};

class TextForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextForms, Read) {
    const TextCase c = GetParam();
    PaletteColours palette;
    std::string reason;
    ASSERT_TRUE(read_palette_file(bytes_of(c.text), palette, reason)) << reason;
    EXPECT_EQ(palette.form, c.form);
    EXPECT_EQ(palette.count, c.count);
    EXPECT_EQ(palette.colour_table[4 * (c.count - 1) + 2], c.last_red);
    EXPECT_EQ(palette.colour_table[4 * c.count + 2], 0);  // entries after the palette are 0
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, TextForms,
    ::testing::Values(
        TextCase{"JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n40 5 6\r\n", PaletteForm::jasc, 2, 40},
        TextCase{"JASC-PAL\n0100\n1\n255 0 0\n\n", PaletteForm::jasc, 1, 255},
        TextCase{"GIMP Palette\nName: x\n#\n  7   8   9\tSeven\n 10 11 12\n", PaletteForm::gimp, 2,
                 10},
        TextCase{"GIMP Palette\r\nColumns: 16\r\n# c\r\n\r\n200 1 1 Red one\r\n", PaletteForm::gimp,
                 1, 200},
        // Editors write a UTF-8 byte-order mark first, end lines in CR alone (old
        // Mac ones), or leave blanks after a header.
        TextCase{"\xEF\xBB\xBFJASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n40 5 6\r\n", PaletteForm::jasc, 2,
                 40},
        TextCase{"JASC-PAL\r0100\r2\r1 2 3\r41 5 6\r", PaletteForm::jasc, 2, 41},
        TextCase{"JASC-PAL \n0100\t\n1\n42 0 0", PaletteForm::jasc, 1, 42},
        TextCase{"\xEF\xBB\xBFGIMP Palette\rName: x\r#\r 7 8 9 a\r 43 11 12 b\r", PaletteForm::gimp,
                 2, 43},
        TextCase{"GIMP Palette\n1 2 3 a\r\n44 5 6 b\r7 8 9 c\n", PaletteForm::gimp, 3, 7}));

TEST(PaletteFile, AByteOrderMarkIsTakenOffTextOnly) {
    // A 1024-byte table whose first entry's bytes are those of the mark is still a table.
    std::vector<std::uint8_t> table(1024, 9);
    table[0] = 0xEF;
    table[1] = 0xBB;
    table[2] = 0xBF;
    PaletteColours palette;
    std::string reason;
    ASSERT_TRUE(read_palette_file(table, palette, reason)) << reason;
    EXPECT_EQ(palette.form, PaletteForm::table_1024);
    EXPECT_EQ(palette.colour_table[0], 0xEF);
    EXPECT_EQ(palette.colour_table[2], 0xBF);
}

TEST(PaletteFile, ReasonsShowBytesOutsidePrintableAsciiInHex) {
    // An escape sequence, a bell, a NUL, a backslash and UTF-8 bytes in a bad line: none of
    // them reaches the terminal as it is, and the NUL does not cut the reason short.
    const std::string text("JASC-PAL\n0100\n1\n\x1B]0;x\x07\x1B[2J\0 \\ \xC3\xB6\n", 33);
    PaletteColours palette;
    std::string reason;
    EXPECT_FALSE(read_palette_file(bytes_of(text), palette, reason));
    EXPECT_EQ(
        reason,
        "JASC-PAL line 4: '\\x1b]0;x\\x07\\x1b[2J\\x00 \\x5c \\xc3\\xb6' is not a colour (three "
        "numbers from 0 to 255)");
    // Only the first 40 bytes of a line are shown.
    std::string reason_long;
    EXPECT_FALSE(read_palette_file(bytes_of("GIMP Palette\n" + std::string(39, 'x') + "\x1B\x1B\n"),
                                   palette, reason_long));
    EXPECT_EQ(reason_long, "GIMP Palette line 2: '" + std::string(39, 'x') +
                               "\\x1b' is not a colour (three numbers from 0 to 255, then a name)");
}

TEST(PaletteFile, TheBytesOfA1024ByteFile) {
    std::vector<std::uint8_t> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7);
    PaletteColours palette;
    std::string reason;
    ASSERT_TRUE(read_palette_file(table, palette, reason));
    EXPECT_EQ(palette.form, PaletteForm::table_1024);
    EXPECT_EQ(palette.count, 256u);
    EXPECT_EQ(std::vector<std::uint8_t>(palette.colour_table, palette.colour_table + 1024), table);
}

TEST(PaletteFile, RefusalsSayWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"JASC-PAL\n0100\n0\n", "JASC-PAL: the third line is not a count of colours"},
        {"JASC-PAL\n0100\n1\n1 2\n",
         "JASC-PAL line 4: '1 2' is not a colour (three numbers from 0 to 255)"},
        {"JASC-PAL\n0100\n1\n1 2 3 4\n",
         "JASC-PAL line 4: '1 2 3 4' is not a colour (three numbers from 0 to 255)"},
        {"JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n", "JASC-PAL line 5: '4 5 6' follows the last colour"},
        {"GIMP Palette\n1 2 256 big\n",
         "GIMP Palette line 2: '1 2 256 big' is not a colour (three numbers from 0 to 255, then a "
         "name)"},
        {"GIMP Palettes\n1 2 3\n",
         "not a JASC-PAL or GIMP palette, a PNG or BMP image, or a 1024-byte palette file (this "
         "one has 20 bytes)"},
        {"",
         "not a JASC-PAL or GIMP palette, a PNG or BMP image, or a 1024-byte palette file (this "
         "one has 0 bytes)"},
        {"\xFF\xFE"
         "J",
         "UTF-16 text, which pixport does not read: save the palette as UTF-8 text"},
        {"\xFE\xFF", "UTF-16 text, which pixport does not read: save the palette as UTF-8 text"},
    };
    for (const auto& [text, why] : cases) {
        PaletteColours palette;
        std::string reason;
        EXPECT_FALSE(read_palette_file(bytes_of(text), palette, reason)) << text;
        EXPECT_EQ(reason, why);
        EXPECT_EQ(palette.count, 0u);
    }
}

}  // namespace
}  // namespace pixport
