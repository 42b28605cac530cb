#include "cli/command_line.h"

#include <algorithm>
#include <string_view>

namespace pixport {

namespace {

// Whether the name's last three characters are `suffix` (lower case) in any case.
bool name_ends_in(const std::string& name, const char* suffix) {
    const std::size_t n = name.size();
    if (n < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = name[n - 3 + i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != suffix[i]) return false;
    }
    return true;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& cmd) {
    cmd = CommandLine{};
    if (argc < 3) return false;
    cmd.input_name = argv[1];
    cmd.output_name = argv[2];
    if (name_ends_in(cmd.input_name, "bmp") || name_ends_in(cmd.input_name, "png")) {
        cmd.settings.pixel_mode = PixelMode::automatic;
    }
    for (int i = argc - 1; i >= 3; --i) {
        const std::string_view a = argv[i];
        const OptionRow* row = find_option(a);
        // A long option's value must not be empty: "--preview=" names nothing.
        if (row != nullptr && (row->value != OptionValue::text || !option_value(*row, a).empty())) {
            row->apply(cmd, option_value(*row, a));
        } else if (a.starts_with("--")) {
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
