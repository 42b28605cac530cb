// The warning of an option that does nothing: options apply from the last back, so one whose
// every setting an option further left fills again is lost.
#include <array>
#include <string_view>
#include <vector>

#include "cli/command_check.h"
#include "core/console_lines.h"

namespace pixport {

namespace {

// What each setting bit of the option table is, in words, in the order of its bits.
constexpr std::array<const char*, kSettingBits> kSettingWords = {
    "the load address",      "the skip",        "the chop",
    "the COM port",          "the upload",      "the baud rate",
    "binary or text output", "the pixel mode",  "the 32-bit pixels of -B32",
    "the map file output",   "the 128x128 map", "RGB332",
    "tile sharing",          "the key wait",    "the serial device"};
constexpr std::size_t kPixelModeBit = 7;
constexpr std::size_t kRaw32Bit = 8;

using SettingValues = std::array<std::string, kSettingBits>;

// The value of each setting, as text to compare. The two tile outputs count as set by their
// own option alone: -7 wins over -m8 wherever it is written, so neither takes the other's
// choice away.
SettingValues values_of(const RunSettings& s) {
    const std::uint64_t n[] = {s.address,
                               s.skip,
                               s.chop,
                               static_cast<std::uint32_t>(s.port_number),
                               s.open_port,
                               s.baud_rate,
                               static_cast<std::uint64_t>(s.output_form),
                               static_cast<std::uint64_t>(s.pixel_mode),
                               s.raw32_mode,
                               0,
                               0,
                               s.rgb332,
                               s.dedup_tiles,
                               s.wait_key};
    SettingValues v;
    for (std::size_t i = 0; i + 1 < kSettingBits; ++i) v[i] = std::to_string(n[i]);
    v[kSettingBits - 1] = s.port_path;
    return v;
}

// What one argument sets, and to what.
struct Effect {
    std::uint32_t sets = 0;
    SettingValues value;
};

Effect effect_of(const char* argument) {
    Effect e;
    const OptionRow* row = find_option(argument);
    if (row == nullptr) return e;
    const std::string_view value = option_value(*row, argument);
    // A path option without its path names nothing.
    if (row->value == OptionValue::path && value.empty()) return e;
    CommandLine alone;
    row->apply(alone, value);
    e.sets = row->sets;
    e.value = values_of(alone.settings);
    return e;
}

bool sets(const Effect& e, std::size_t bit) { return (e.sets >> bit & 1u) != 0; }

bool is_pixel_mode_option(const char* a) {
    const OptionRow* row = find_option(a);
    return row != nullptr && row->sets == kSetsPixelMode;
}

}  // namespace

CommandLineFacts check_single_dash_options(int argc, const char* const* argv,
                                           const RunSettings& settings, std::FILE* warnings) {
    CommandLineFacts facts;
    // The name alone, without options: whether it asks for automatic image mode.
    if (argc >= 3) {
        const char* names[] = {argv[0], argv[1], argv[2]};
        CommandLine bare;
        parse_command_line(3, names, bare);
        facts.name_asks_image = bare.settings.pixel_mode == PixelMode::automatic;
    }

    std::vector<Effect> effects;
    for (int i = 3; i < argc; ++i) effects.push_back(effect_of(argv[i]));
    const SettingValues final_value = values_of(settings);

    for (int i = 3; i < argc; ++i) {
        const Effect& e = effects[static_cast<std::size_t>(i - 3)];
        if (e.sets == 0) continue;
        // For each setting it fills, the leftmost option that fills it gives its value.
        std::vector<int> by;
        std::vector<std::size_t> lost;
        bool overwritten = true;
        for (std::size_t f = 0; f < kSettingBits && overwritten; ++f) {
            if (!sets(e, f)) continue;
            int leftmost = -1;
            for (int j = 3; j < i && leftmost < 0; ++j) {
                if (sets(effects[static_cast<std::size_t>(j - 3)], f)) leftmost = j;
            }
            if (leftmost < 0) {
                overwritten = false;
            } else if (e.value[f] != final_value[f]) {
                lost.push_back(f);
                bool named = false;
                for (int k : by) named = named || k == leftmost;
                if (!named) by.push_back(leftmost);
            }
        }
        // An option written twice over with the same value loses nothing: no warning.
        if (!overwritten || lost.empty()) continue;
        std::string what;
        if (by.size() == 1) {
            // -m8 and -B32 clear the pixel mode, and -m8 the 32-bit pixels of -B32.
            bool clears = true;
            for (std::size_t f : lost) {
                clears = clears && (f == kPixelModeBit || f == kRaw32Bit) && final_value[f] == "0";
            }
            what = std::string(argv[by[0]]) + " to its left " + (clears ? "clears " : "sets ");
            for (std::size_t k = 0; k < lost.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == lost.size() ? " and " : ", ");
                what += kSettingWords[lost[k]];
            }
        } else {
            for (std::size_t k = 0; k < by.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == by.size() ? " and " : ", ");
                what += argv[by[k]];
            }
            what += " to its left set all it sets";
        }
        std::fprintf(warnings, kLineOptionDoesNothing, argv[i], what.c_str());
    }

    // A pixel mode set to the right of an -m8 that clears it again.
    if (settings.pixel_mode == PixelMode::raw && !settings.raw32_mode) {
        int m8 = -1;
        for (int i = 3; i < argc && m8 < 0; ++i) {
            const OptionRow* row = find_option(argv[i]);
            if (row != nullptr && std::string_view(row->spelling) == "-m8") m8 = i;
        }
        for (int i = m8 < 0 ? argc : m8 + 1; i < argc && facts.cleared_mode.empty(); ++i) {
            if (is_pixel_mode_option(argv[i])) facts.cleared_mode = find_option(argv[i])->spelling;
        }
    }
    return facts;
}

}  // namespace pixport
