// The option table: every option of the command line once, with how it is written, how its
// value is read, the settings it fills and its lines of the usage text. The parser, the usage
// text and the checks of the command line all read it; a test holds the man page and the bash
// completion against it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pixport {

struct CommandLine;

// What follows an option's spelling in the same argument.
enum class OptionValue {
    none,     // nothing read: characters after the spelling are not examined (-text is -t)
    hex,      // a hexadecimal number, every character a digit (-a0x10 is 0x2110)
    decimal,  // a decimal number, every character a digit (-bd1a is 10 x 1 + 49)
    low_bit,  // the lowest bit of the next character's code (-r1, -ry; -r alone is 0)
    path,     // the rest of the argument, a name (-p/dev/ttyUSB0)
    text,     // a long option's "=" value, which must not be empty (--colors=16)
};

// The settings an option fills, for the warning of an option whose every effect another one
// further left sets again.
enum SettingBit : std::uint32_t {
    kSetsAddress = 1u << 0,
    kSetsSkip = 1u << 1,
    kSetsChop = 1u << 2,
    kSetsPortNumber = 1u << 3,
    kSetsOpenPort = 1u << 4,
    kSetsBaudRate = 1u << 5,
    kSetsOutputForm = 1u << 6,
    kSetsPixelMode = 1u << 7,
    kSetsRaw32 = 1u << 8,
    kSetsMapFile = 1u << 9,  // -m8's tile output
    kSetsMap128 = 1u << 10,  // -7's tile output, which wins over -m8's wherever written
    kSetsRgb332 = 1u << 11,
    kSetsDedup = 1u << 12,
    kSetsWaitKey = 1u << 13,
    kSetsPortPath = 1u << 14,
};
inline constexpr std::size_t kSettingBits = 15;

struct OptionRow {
    // The option as written, before its value: "-a", "-b8", "--preview=". A single-dash
    // option matches an argument that begins with it (the longest such spelling wins); a long
    // one the whole argument, or with a value everything up to its "=".
    const char* spelling;
    OptionValue value;
    // The value as the usage text and the man page name it ("hex", "FILE"); "" without one.
    const char* value_name;
    // An example of a whole option, for the lines that say what to write ("--colors=16").
    const char* example;
    std::uint32_t sets;  // SettingBit
    // Fills the command line from the value text (empty for none); the number options are
    // read by the rules above.
    void (*apply)(CommandLine& cmd, std::string_view value);
    // Its lines of the usage text; nullptr when another row's lines show it too (-b8 with
    // -b4), or "" when the usage text does not show it (the -B of -B32's row).
    const char* usage;
};

// Every option, in the order the usage text lists them.
std::span<const OptionRow> option_rows();

// The forms that stand as the only argument (-h, --help, --version, --list-ports), with the
// usage text's line for them.
struct AloneRow {
    const char* spelling;
    const char* usage;
};
std::span<const AloneRow> alone_rows();

// The row of an argument, or nullptr when it matches none (no dash, a dash alone, "-x", an
// unknown long option, or a long option without its "=").
const OptionRow* find_option(std::string_view argument);

// The value part of an argument that matches `row`: what follows the spelling.
std::string_view option_value(const OptionRow& row, std::string_view argument);

// The number an option's value gives by the rules of its row, and whether every character is
// a digit of the number's base.
std::uint32_t option_number(const OptionRow& row, std::string_view value, bool& clean);

// A character's code as the number readers count it: a signed 8-bit code, a negative one
// wrapped modulo 2^32.
std::uint32_t signed_code(char c);
// A value read as hexadecimal or decimal digits, every character counting as a digit.
std::uint32_t hex_number(std::string_view text);
std::uint32_t decimal_number(std::string_view text);

// Digit value of one character of a hexadecimal option value. Every character has a value;
// 0-9, A-F and a-f give 0 to 15.
std::uint32_t hex_digit_value(char c);

// The spellings nearest to an argument that matches no option (a typing slip: "-B8" is near
// "-b8"), joined as "-b4, -b8 or -b24"; empty when none is near or too many are.
std::string near_options(std::string_view argument, std::string_view except = {});

}  // namespace pixport
