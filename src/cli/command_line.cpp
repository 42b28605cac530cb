#include "cli/command_line.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "image/readers.h"

namespace pixport {

namespace {

std::uint32_t signed_code(char c) {
    // Characters count as signed 8-bit codes; a negative one wraps modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

std::uint32_t hex_number(const char* p) {
    std::uint32_t n = 0;
    for (; *p != '\0'; ++p) n = 16u * n + hex_digit_value(*p);
    return n;
}

std::uint32_t decimal_number(const char* p) {
    std::uint32_t n = 0;
    for (; *p != '\0'; ++p) n = 10u * n + (signed_code(*p) - 48u);
    return n;
}

void apply_option(const char* a, RunSettings& s) {
    if (a[0] != '-') return;
    // Each further character is compared only while the earlier ones matched, so nothing
    // past the terminating NUL is ever read.
    switch (a[1]) {
        case 'a': s.address = hex_number(a + 2); break;
        case 's': s.skip = hex_number(a + 2); break;
        case 'c':
            if (a[2] == 'o' && a[3] == 'm') {
                s.port_number = static_cast<std::int32_t>(hex_number(a + 4));
                s.open_port = true;
            } else {
                s.chop = hex_number(a + 2);
            }
            break;
        case 't': s.output_form = OutputForm::hex_text; break;
        case '7': s.tile_form = TileForm::map_128; break;
        case '3':
            if (a[2] == '3' && a[3] == '2') s.rgb332 = true;
            break;
        case 'b':
            if (a[2] == '4')
                s.pixel_mode = PixelMode::bits4;
            else if (a[2] == '8')
                s.pixel_mode = PixelMode::bits8;
            else if (a[2] == '2' && a[3] == '4')
                s.pixel_mode = PixelMode::bits24;
            else if (a[2] == '3' && a[3] == '2')
                s.pixel_mode = PixelMode::bits32;
            else if (a[2] == 'd')
                s.baud_rate = decimal_number(a + 3);
            else
                s.output_form = OutputForm::binary;
            break;
        case 'B':
            if (a[2] == '3' && a[3] == '2') {
                s.pixel_mode = PixelMode::raw;
                s.raw32_mode = true;
            } else {
                s.output_form = OutputForm::binary;
            }
            break;
        case 'm':
            if (a[2] == '8') {
                s.pixel_mode = PixelMode::raw;
                s.raw32_mode = false;
                // -7 takes the tiles wherever it is written.
                if (s.tile_form != TileForm::map_128) s.tile_form = TileForm::tiles_and_map;
            }
            break;
        case 'r': s.dedup_tiles = (static_cast<unsigned>(a[2]) & 1u) != 0; break;
        case 'k': s.wait_key = (static_cast<unsigned>(a[2]) & 1u) != 0; break;
        case 'p':
            // The serial device by its path; an empty path names nothing.
            if (a[2] != '\0') {
                s.port_path = a + 2;
                s.open_port = true;
            }
            break;
        default: break;
    }
}

// A long option: true when it is known and was applied.
bool apply_long_option(const std::string& a, CommandLine& cmd) {
    constexpr std::string_view preview = "--preview=";
    constexpr std::string_view frame = "--frame=";
    if (a.starts_with(preview) && a.size() > preview.size()) {
        cmd.preview_name = a.substr(preview.size());
        return true;
    }
    if (a.starts_with(frame) && a.size() > frame.size()) {
        cmd.frame_name = a.substr(frame.size());
        return true;
    }
    constexpr std::string_view json = "--json=";
    if (a.starts_with(json) && a.size() > json.size()) {
        cmd.json_name = a.substr(json.size());
        return true;
    }
    if (a == "--watch") {
        cmd.watch = true;
        return true;
    }
    // The value of "--name=": empty when `a` is not that option or has no value.
    const auto value_of = [&a](std::string_view name) {
        return a.starts_with(name) ? a.substr(name.size()) : std::string();
    };
    for (auto [name, field] :
         {std::pair{std::string_view("--colors="), &cmd.colours_text},
          std::pair{std::string_view("--palette="), &cmd.palette_name},
          std::pair{std::string_view("--transparent="), &cmd.transparent_text},
          std::pair{std::string_view("--dither-strength="), &cmd.dither_strength_text}}) {
        std::string value = value_of(name);
        if (!value.empty()) {
            *field = std::move(value);
            return true;
        }
    }
    for (auto [name, kind] :
         {std::pair{std::string_view("--dither"), DitherChoice::automatic},
          std::pair{std::string_view("--dither=diffusion"), DitherChoice::diffusion},
          std::pair{std::string_view("--dither=ordered"), DitherChoice::ordered}}) {
        if (a == name) {
            cmd.settings.dither = true;
            cmd.settings.dither_kind = kind;
            return true;
        }
    }
    return false;
}

}  // namespace

void apply_single_dash_option(const char* argument, RunSettings& settings) {
    apply_option(argument, settings);
}

std::uint32_t hex_digit_value(char c) {
    std::uint32_t v = signed_code(c) - 48u;
    if (v >= 10u) v -= 7u;
    if (v > 32u) v -= 32u;
    return v;
}

bool parse_command_line(int argc, const char* const* argv, CommandLine& cmd) {
    cmd = CommandLine{};
    if (argc < 3) return false;
    cmd.input_name = argv[1];
    cmd.output_name = argv[2];
    if (name_asks_image(cmd.input_name)) cmd.settings.pixel_mode = PixelMode::automatic;
    for (int i = argc - 1; i >= 3; --i) apply_option(argv[i], cmd.settings);
    // The single-dash table ignores a "--" argument: the long options take it, in the same
    // last-to-first order.
    for (int i = argc - 1; i >= 3; --i) {
        const char* a = argv[i];
        if (a[0] == '-' && a[1] == '-' && !apply_long_option(a, cmd)) {
            cmd.ignored_long_options.emplace_back(a);
        }
    }
    // Gathered last to first; reported in the order they were written.
    std::reverse(cmd.ignored_long_options.begin(), cmd.ignored_long_options.end());
    return true;
}

std::vector<std::string> watched_files(const CommandLine& cmd) {
    std::vector<std::string> files{cmd.input_name};
    if (!cmd.palette_name.empty()) files.push_back(cmd.palette_name);
    return files;
}

}  // namespace pixport
