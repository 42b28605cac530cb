/*
 * Tests how c_name_from_output turns an output path into a C identifier, the reasons c_name_fault
 * gives for refusing a name, and the text that write_c_source emits. The two parameterised suites
 * pair each input with its expected result. Every derived name must also pass c_name_fault, so the
 * two functions must agree on what a usable name is. header_of and the chunk test collect whatever
 * the writer passes to its sink into one string, which is then compared as text.
 */
#include "output/c_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pixport {
namespace {

struct NameCase {
    const char* output;
    const char* name;
};

class CNameFromOutput : public ::testing::TestWithParam<NameCase> {};

// The second check links the two functions: a derived name must get no fault, which is the empty
// string.
TEST_P(CNameFromOutput, IsAnIdentifierAnyProjectCanUse) {
    const std::string name = c_name_from_output(GetParam().output);
    EXPECT_EQ(name, GetParam().name);
    EXPECT_EQ(c_name_fault(name), "");
}

// "walk.cycle.h" loses only its last extension, and the other dot becomes '_'. A run of other
// characters becomes one '_', and runs at either end are dropped, so "-dash--name-" gives
// "dash_name". Each byte of a UTF-8 letter counts as such a character, so "l\xc3\xb6go" gives
// "l_go". A name that starts with a digit, or is a keyword, a <stdint.h> name or main, gets
// "asset_" in front. A name left empty becomes "asset".
INSTANTIATE_TEST_SUITE_P(
    Names, CNameFromOutput,
    ::testing::Values(NameCase{"logo.h", "logo"}, NameCase{"assets/logo.h", "logo"},
                      NameCase{"assets\\logo.h", "logo"}, NameCase{"logo", "logo"},
                      NameCase{"walk.cycle.h", "walk_cycle"}, NameCase{"Big Logo.h", "Big_Logo"},
                      NameCase{"-dash--name-.h", "dash_name"}, NameCase{"__init__.h", "init"},
                      NameCase{"a__b.h", "a_b"}, NameCase{"8x8-font.h", "asset_8x8_font"},
                      NameCase{"l\xc3\xb6go.h", "l_go"},    // UTF-8 "logo" with o umlaut
                      NameCase{"\xe7\x8c\xab.h", "asset"},  // nothing left
                      NameCase{".h", "h"}, NameCase{"dir.d/", "asset"},
                      NameCase{"int.h", "asset_int"}, NameCase{"class.h", "asset_class"},
                      NameCase{"typeof.h", "asset_typeof"}, NameCase{"main.h", "asset_main"},
                      NameCase{"uint16_t.h", "asset_uint16_t"},
                      NameCase{"UINT8_MAX.h", "asset_UINT8_MAX"}));

struct FaultCase {
    const char* name;
    const char* fault;
};

class CNameFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CNameFault, SaysWhyANameCannotBeTaken) {
    EXPECT_EQ(c_name_fault(GetParam().name), GetParam().fault);
}

constexpr const char* kNotIdentifier =
    "not a C identifier (letters, digits and '_', not first a digit)";
constexpr const char* kReserved = "reserved to the compiler (a leading '_' or a \"__\")";

// "_Bool" is a C keyword but is reported as reserved, so the leading '_' is checked first.
// "uint8_max" is refused although <stdint.h> spells it in capitals. "int8" and "printable" pass: a
// name must match as a whole, not merely contain one.
INSTANTIATE_TEST_SUITE_P(
    Names, CNameFault,
    ::testing::Values(FaultCase{"logo", ""}, FaultCase{"Logo_2", ""}, FaultCase{"x", ""},
                      FaultCase{"int8", ""}, FaultCase{"printable", ""},
                      FaultCase{"", kNotIdentifier}, FaultCase{"2logo", kNotIdentifier},
                      FaultCase{"my-logo", kNotIdentifier}, FaultCase{"a.b", kNotIdentifier},
                      FaultCase{"l\xc3\xb6go", kNotIdentifier},
                      FaultCase{"static", "a keyword of C or C++"},
                      FaultCase{"restrict", "a keyword of C or C++"},
                      FaultCase{"namespace", "a keyword of C or C++"},
                      FaultCase{"xor_eq", "a keyword of C or C++"}, FaultCase{"_logo", kReserved},
                      FaultCase{"_Bool", kReserved}, FaultCase{"a__b", kReserved},
                      FaultCase{"uint8_t", "a name of <stdint.h>"},
                      FaultCase{"int_least8_t", "a name of <stdint.h>"},
                      FaultCase{"INT8_C", "a name of <stdint.h>"},
                      FaultCase{"uint8_max", "a name of <stdint.h>"},
                      FaultCase{"main", "the program's main"}));

// The sink appends every chunk and returns true so the writer goes on; the EXPECT checks that the
// whole header was written.
std::string header_of(const CSourceData& data) {
    std::string text;
    EXPECT_TRUE(write_c_source(data, "\n", [&](const char* t, std::size_t n) {
        text.append(t, n);
        return true;
    }));
    return text;
}

// Frames of a sheet: their count and size are defines beside the picture's.
TEST(CSource, AFramedTileJobWithAPaletteByTheByte) {
    // 17 values: 16 fill the first line, and 0xff sits alone on the second without a trailing
    // comma.
    const std::uint8_t payload[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255};
    const std::uint16_t map[] = {0, 1, 0x1234};
    std::uint8_t palette[1024] = {};
    // Only the first palette byte is nonzero, so the expected text shows where the palette starts
    // and that its order is kept.
    palette[0] = 0xab;
    CSourceData data;
    data.name = "walk";
    // The address is printed as uppercase hex in its define, while the array values are lowercase.
    data.address = 0xfffe0000;
    data.picture = true;
    data.width = 16;
    data.height = 24;
    data.payload = payload;
    data.tiles = true;
    // A tile count of 0 still gets its define, because tiles is set.
    data.tile_count = 0;
    data.map_width = 1;
    data.map_height = 3;
    data.map = map;
    data.has_map = true;
    data.palette = palette;
    data.frame_count = 3;
    data.frame_width = 16;
    data.frame_height = 8;
    // The defines appear in a fixed order: address, picture size, frames, tiles, map, then the
    // payload's length. The map's values take four hex digits each, and every array gets its own
    // length define just before it.
    std::string want =
        "/* Made by pixport. */\n"
        "#ifndef PIXPORT_ASSET_WALK_H\n"
        "#define PIXPORT_ASSET_WALK_H\n"
        "\n"
        "#include <stdint.h>\n"
        "\n"
        "#define WALK_ADDRESS 0xFFFE0000\n"
        "#define WALK_WIDTH 16\n"
        "#define WALK_HEIGHT 24\n"
        "#define WALK_FRAME_COUNT 3\n"
        "#define WALK_FRAME_WIDTH 16\n"
        "#define WALK_FRAME_HEIGHT 8\n"
        "#define WALK_TILE_COUNT 0\n"
        "#define WALK_MAP_WIDTH 1\n"
        "#define WALK_MAP_HEIGHT 3\n"
        "#define WALK_LENGTH 17\n"
        "\n"
        "static const uint8_t walk[17] = {\n"
        "    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, "
        "0x0e, 0x0f,\n"
        "    0xff\n"
        "};\n"
        "\n"
        "#define WALK_MAP_LENGTH 3\n"
        "\n"
        "static const uint16_t walk_map[3] = {\n"
        "    0x0000, 0x0001, 0x1234\n"
        "};\n"
        "\n"
        "#define WALK_PALETTE_LENGTH 1024\n"
        "\n"
        "static const uint8_t walk_palette[1024] = {\n"
        "    0xab, 0x00,";
    const std::string text = header_of(data);
    ASSERT_EQ(text.substr(0, want.size()), want);
    // The palette is the last array, and the include guard closes right after it.
    EXPECT_TRUE(text.ends_with(
        "0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, "
        "0x00, 0x00\n};\n\n#endif\n"));
}

// A payload of many chunks arrives whole and in order; a failed write ends the header.
TEST(CSource, LargePayloadInChunksAndAFailedWrite) {
    // 300000 bytes is large enough that the writer calls the sink more than once, which the test
    // checks with calls > 1.
    std::vector<std::uint8_t> payload(300000);
    // Multiplying by 7 and truncating to a byte gives 0x00, 0x07, 0x0e, and so on, so a byte lost
    // or repeated at a chunk border would break the order.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    CSourceData data;
    data.name = "big";
    data.payload = payload;
    std::size_t calls = 0;
    std::string text;
    ASSERT_TRUE(write_c_source(data, "\r\n", [&](const char* t, std::size_t n) {
        ++calls;
        text.append(t, n);
        return true;
    }));
    EXPECT_GT(calls, 1u);
    // 16 values a line, each "0xNN" and ", " but the last.
    EXPECT_NE(text.find("    0x00, 0x07, 0x0e,"), std::string::npos);
    EXPECT_NE(text.find("#define BIG_LENGTH 300000\r\n"), std::string::npos);
    std::size_t values = 0;
    // The search starts at the array, so any "0x" in the defines above it is not counted. Each
    // "0x" is followed by two digits, which are compared in turn with the payload.
    for (std::size_t at = text.find("0x", text.find("big[")); at != std::string::npos;
         at = text.find("0x", at + 1)) {
        const unsigned v = static_cast<unsigned>(std::stoul(text.substr(at + 2, 2), nullptr, 16));
        ASSERT_EQ(v, payload[values]) << values;
        ++values;
    }
    EXPECT_EQ(values, payload.size());

    std::size_t tried = 0;
    // The sink fails on its second call; tried ending at 2 shows the writer makes no further call
    // after a failed write.
    EXPECT_FALSE(write_c_source(data, "\n", [&](const char*, std::size_t) {
        ++tried;
        return tried < 2;
    }));
    EXPECT_EQ(tried, 2u);
}

}  // namespace
}  // namespace pixport
