/*
 * Unit tests that pin down exactly what parse_command_line and hex_digit_value return, odd inputs
 * included. Each test builds an argv through the parse helper, with "pixport" in slot 0. The
 * option table names the RunSettings field to check as a member pointer held in a variant, so one
 * loop can check fields of every type. Most rows put the options after two fixed names, because
 * only arguments from the third on are read as options.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"

namespace pixport {
namespace {

// args is taken by value, so the c_str pointers stay valid until parse_command_line returns.
// expect_names is the expected return value: true when two names were found, false otherwise.
CommandLine parse(std::vector<std::string> args, bool expect_names = true) {
    std::vector<const char*> argv{"pixport"};
    for (const auto& a : args) argv.push_back(a.c_str());
    CommandLine cmd;
    EXPECT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), cmd), expect_names);
    return cmd;
}

// Characters outside the hex digits are pinned too. ':' (58) gives 3, which is 58 - 55, the offset
// 'A' uses. 'X' (88) gives 1, which is 88 - 87, the offset 'a' uses. Characters below '0' also
// lose 87 and wrap as unsigned, so '.' gives 46 - 87 = -41.
TEST(HexDigitValue, DigitsLettersAndOddCharacters) {
    const struct {
        char c;
        std::uint32_t v;
    } cases[] = {
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'a', 10},
        {'f', 15},
        {'G', 16},
        {':', 3},
        {'@', 9},
        {'W', 32},
        {'X', 1},
        {'x', 33},
        {'o', 24},
        {'z', 35},
        {'.', 0xffffffd7u /* -41 */},
        {'-', 0xffffffd6u /* -42 */},
        {' ', 0xffffffc9u /* 32 - 87 */},
        {static_cast<char>(0xff), 0xffffffa8u /* -1 - 87 */},
    };
    // The character is streamed into the failure message, so a failing row names its input.
    for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.v) << "character " << c.c;
}

// Two bare names leave every setting at its default; the pixel mode is automatic only because the
// input name ends in "bmp".
TEST(ParseCommandLine, DefaultsAndAutomaticImageMode) {
    const CommandLine cmd = parse({"pic.bmp", "out.bin"});
    const RunSettings& s = cmd.settings;
    EXPECT_EQ(cmd.input_name, "pic.bmp");
    EXPECT_EQ(cmd.output_name, "out.bin");
    EXPECT_EQ(s.pixel_mode, PixelMode::automatic);
    EXPECT_EQ(s.address, 0u);
    EXPECT_EQ(s.skip, 0u);
    EXPECT_EQ(s.chop, 0u);
    EXPECT_EQ(s.port_number, 6);
    EXPECT_FALSE(s.open_port);
    EXPECT_EQ(s.baud_rate, 900000u);
    EXPECT_EQ(s.output_form, OutputForm::binary);
    EXPECT_FALSE(s.raw32_mode);
    EXPECT_EQ(s.tile_form, TileForm::none);
    EXPECT_FALSE(s.rgb332);
    EXPECT_FALSE(s.dedup_tiles);
    EXPECT_FALSE(s.wait_key);
    EXPECT_TRUE(s.port_path.empty());

    // The mode is automatic when the name ends in "bmp" or "png" in any letter case, even with no
    // dot ("xbmp"). Any other ending, including a longer one such as ".bmp2", gives raw.
    const struct {
        const char* name;
        PixelMode mode;
    } names[] = {{"PIC.BMP", PixelMode::automatic}, {"pic.bMp", PixelMode::automatic},
                 {"bmp", PixelMode::automatic},     {"xbmp", PixelMode::automatic},
                 {"data.raw", PixelMode::raw},      {"pic.bmp2", PixelMode::raw},
                 {"pic.bm", PixelMode::raw},        {"mp", PixelMode::raw},
                 {"pic.bnp", PixelMode::raw},       {"pic.png", PixelMode::automatic},
                 {"PIC.PNG", PixelMode::automatic}, {"pic.pNg", PixelMode::automatic},
                 {"png", PixelMode::automatic},     {"pic.pn", PixelMode::raw},
                 {"pic.png.bak", PixelMode::raw},   {"pic.pmg", PixelMode::raw},
                 {"pic.\xd0ng", PixelMode::raw}};
    for (const auto& n : names)
        EXPECT_EQ(parse({n.name, "o"}).settings.pixel_mode, n.mode) << n.name;
}

// With one name the parse reports failure: the lone name is not stored as the input name, and the
// mode is raw rather than automatic.
TEST(ParseCommandLine, FewerThanTwoNames) {
    parse({}, false);
    const CommandLine one = parse({"pic.bmp"}, false);
    EXPECT_EQ(one.settings.pixel_mode, PixelMode::raw);
    EXPECT_TRUE(one.input_name.empty());
}

// One row per option case: the field is read back after parsing `in x.raw out <args>`. A flag
// reads as 1 when set.
struct OptionCase {
    std::vector<std::string> args;
    // One alternative for each field type the table reads, so that rows for integer, flag and enum
    // fields can share one array.
    std::variant<std::uint32_t RunSettings::*, bool RunSettings::*, PixelMode RunSettings::*,
                 OutputForm RunSettings::*, TileForm RunSettings::*>
        field;
    std::uint32_t value;
};

// An enum setting's value as the table compares it.
template <typename Enum>
constexpr std::uint32_t v(Enum e) {
    // This lets enum rows hold their expected value as a plain integer alongside the number and
    // flag rows.
    return static_cast<std::uint32_t>(e);
}

std::uint32_t field_value(const RunSettings& s, const OptionCase& c) {
    // std::visit applies whichever member pointer the row holds to s and widens the result, so a
    // set bool reads as 1.
    return std::visit([&](auto field) { return static_cast<std::uint32_t>(s.*field); }, c.field);
}

TEST(ParseCommandLine, OptionTable) {
    using S = RunSettings;
    // Values are read as hex, with no range check. "-a0x10" reads digits 0, x (33), 1, 0:
    // ((0*16+33)*16+1)*16 = 0x2110. "-co5" is chop 24*16+5 = 0x185, not a port. Ten hex digits
    // keep only the low 32 bits. Of two options setting one field, the left one wins. -m8 and -B32
    // also set the pixel mode to raw, and -m8 clears raw32_mode.
    const OptionCase cases[] = {
        {{"-a8000"}, &S::address, 0x8000},
        {{"-aFF"}, &S::address, 0xff},
        {{"-aff"}, &S::address, 0xff},
        {{"-a123456789"}, &S::address, 0x23456789},
        {{"-a0x10"}, &S::address, 0x2110},
        {{"-a"}, &S::address, 0},
        {{"-a100", "-a200"}, &S::address, 0x100},
        {{"-s10"}, &S::skip, 0x10},
        {{"-c20"}, &S::chop, 0x20},
        {{"-c20"}, &S::open_port, 0},
        {{"-co5"}, &S::chop, 0x185},
        {{"-co5"}, &S::open_port, 0},
        {{"-com3"}, &S::open_port, 1},
        {{"-com3"}, &S::chop, 0},
        {{"-c"}, &S::chop, 0},
        {{"-t"}, &S::output_form, v(OutputForm::hex_text)},
        {{"-text"}, &S::output_form, v(OutputForm::hex_text)},
        {{"-t", "-b"}, &S::output_form, v(OutputForm::hex_text)},
        {{"-b", "-t"}, &S::output_form, v(OutputForm::binary)},
        {{"-t", "-B"}, &S::output_form, v(OutputForm::hex_text)},
        {{"-B", "-t"}, &S::output_form, v(OutputForm::binary)},
        {{"-b16", "-t"}, &S::output_form, v(OutputForm::binary)},
        {{"-7"}, &S::tile_form, v(TileForm::map_128)},
        {{"-m8", "-7"}, &S::tile_form, v(TileForm::map_128)},
        {{"-7", "-m8"}, &S::tile_form, v(TileForm::map_128)},
        {{"-332"}, &S::rgb332, 1},
        {{"-3320"}, &S::rgb332, 1},
        {{"-33"}, &S::rgb332, 0},
        {{"-3"}, &S::rgb332, 0},
        {{"-b4"}, &S::pixel_mode, v(PixelMode::bits4)},
        {{"-b8"}, &S::pixel_mode, v(PixelMode::bits8)},
        {{"-b8x"}, &S::pixel_mode, v(PixelMode::bits8)},
        {{"-b24"}, &S::pixel_mode, v(PixelMode::bits24)},
        {{"-b32"}, &S::pixel_mode, v(PixelMode::bits32)},
        {{"-b2"}, &S::pixel_mode, v(PixelMode::raw)},
        {{"-b16"}, &S::pixel_mode, v(PixelMode::raw)},
        {{"-bd115200"}, &S::baud_rate, 115200},
        {{"-bd"}, &S::baud_rate, 0},
        {{"-bd1a"}, &S::baud_rate, 10 + 49},  // 'a' counts as 97 - 48
        {{"-B32"}, &S::raw32_mode, 1},
        {{"-b8", "-B32"}, &S::pixel_mode, v(PixelMode::bits8)},
        {{"-b8", "-B32"}, &S::raw32_mode, 1},
        {{"-B32", "-b8"}, &S::pixel_mode, v(PixelMode::raw)},
        {{"-B32", "-b8"}, &S::raw32_mode, 1},
        {{"-m8"}, &S::tile_form, v(TileForm::tiles_and_map)},
        {{"-b8", "-m8"}, &S::pixel_mode, v(PixelMode::bits8)},
        {{"-m8", "-b8"}, &S::pixel_mode, v(PixelMode::raw)},
        {{"-B32", "-m8"}, &S::raw32_mode, 1},
        {{"-m8", "-B32"}, &S::raw32_mode, 0},
        {{"-m"}, &S::tile_form, v(TileForm::none)},
        {{"-m7"}, &S::tile_form, v(TileForm::none)},
        {{"-r"}, &S::dedup_tiles, 0},
        {{"-r0"}, &S::dedup_tiles, 0},
        {{"-r1"}, &S::dedup_tiles, 1},
        {{"-ry"}, &S::dedup_tiles, 1},
        {{"-rn"}, &S::dedup_tiles, 0},
        {{"-k1"}, &S::wait_key, 1},
        {{"-k"}, &S::wait_key, 0},
        {{"-A1"}, &S::address, 0},
        {{"a1"}, &S::address, 0},
        {{"-"}, &S::address, 0},
        {{"-p/dev/ttyUSB0"}, &S::open_port, 1},
        {{"-p"}, &S::open_port, 0},
    };
    // Every row gets the same two names in front, so its own arguments are the ones read as
    // options.
    for (const auto& c : cases) {
        std::vector<std::string> args{"x.raw", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine cmd = parse(args);
        std::string shown;
        // The row's arguments are joined for the failure message, since rows share a field and
        // value.
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(field_value(cmd.settings, c), c.value) << shown;
    }
}

// "-com10" gives 16 because the port digits are read as hex. A bare "-com" still opens the port,
// with number 0. Of two -p options the left path is kept.
TEST(ParseCommandLine, PortNumberAndPath) {
    EXPECT_EQ(parse({"x", "o", "-com3"}).settings.port_number, 3);
    EXPECT_EQ(parse({"x", "o", "-com10"}).settings.port_number, 16);
    const CommandLine bare = parse({"x", "o", "-com"});
    EXPECT_EQ(bare.settings.port_number, 0);
    EXPECT_TRUE(bare.settings.open_port);
    EXPECT_EQ(parse({"x", "o", "-p/dev/a", "-p/dev/b"}).settings.port_path, "/dev/a");
}

// -m8 and -B32 force raw even for a .bmp input. Options written before the names are taken as
// names, so "-b8" becomes the input and the mode is raw.
TEST(ParseCommandLine, ImageModeOverridesAndOptionsBeforeNames) {
    EXPECT_EQ(parse({"pic.bmp", "o", "-m8"}).settings.pixel_mode, PixelMode::raw);
    EXPECT_EQ(parse({"pic.bmp", "o", "-B32"}).settings.pixel_mode, PixelMode::raw);
    EXPECT_EQ(parse({"pic.bmp", "o", "-b24"}).settings.pixel_mode, PixelMode::bits24);
    const CommandLine cmd = parse({"-b8", "pic.bmp", "out.bin"});
    EXPECT_EQ(cmd.input_name, "-b8");
    EXPECT_EQ(cmd.output_name, "pic.bmp");
    EXPECT_EQ(cmd.settings.pixel_mode, PixelMode::raw);
}

// Long options may sit among single-dash ones. Only the exact forms --preview=, --frame= and
// --dither are taken.
TEST(ParseCommandLine, LongOptions) {
    const CommandLine all =
        parse({"x", "o", "--preview=p.png", "-a10", "--frame=f.bin", "--dither"});
    EXPECT_EQ(all.preview_name, "p.png");
    EXPECT_EQ(all.frame_name, "f.bin");
    EXPECT_TRUE(all.settings.dither);
    EXPECT_EQ(all.settings.address, 0x10u);
    EXPECT_TRUE(all.ignored_long_options.empty());

    const CommandLine none = parse({"x", "o", "-a10"});
    EXPECT_EQ(none.preview_name, "");
    EXPECT_EQ(none.frame_name, "");
    EXPECT_FALSE(none.settings.dither);

    // As with the single-dash options, the one further left wins.
    const CommandLine twice = parse({"x", "o", "--preview=a.png", "--preview=b.png"});
    EXPECT_EQ(twice.preview_name, "a.png");

    // Unknown ones, and known ones without their value, are kept in order for the warnings;
    // a "--" argument does not reach the single-dash table (--b8 sets no pixel mode).
    const CommandLine odd =
        parse({"x.bmp", "o", "--b8", "--preview", "--frame=", "--dither=1", "--", "-t"});
    // "--" itself is listed, yet "-t" after it is still read and sets hex text.
    EXPECT_EQ(odd.ignored_long_options,
              (std::vector<std::string>{"--b8", "--preview", "--frame=", "--dither=1", "--"}));
    EXPECT_EQ(odd.settings.pixel_mode, PixelMode::automatic);
    EXPECT_EQ(odd.settings.output_form, OutputForm::hex_text);
    EXPECT_EQ(odd.preview_name, "");
    EXPECT_FALSE(odd.settings.dither);

    // Before the third argument a "--" word is a name.
    const CommandLine names = parse({"--dither", "--frame=f", "--preview=p"});
    EXPECT_EQ(names.input_name, "--dither");
    EXPECT_EQ(names.output_name, "--frame=f");
    // The third argument is the first read as an option, so --preview=p takes effect while
    // "--frame=f" became the output name.
    EXPECT_EQ(names.preview_name, "p");
    EXPECT_EQ(names.frame_name, "");
    EXPECT_FALSE(names.settings.dither);
}

}  // namespace
}  // namespace pixport
