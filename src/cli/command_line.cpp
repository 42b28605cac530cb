#include "cli/command_line.h"

#include <algorithm>
#include <string_view>

#include "image/readers.h"

namespace pixport {

bool parse_command_line(int argc, const char* const* argv, CommandLine& cmd) {
    cmd = CommandLine{};
    if (argc < 3) return false;
    cmd.input_name = argv[1];
    cmd.output_name = argv[2];
    if (name_asks_image(cmd.input_name)) cmd.settings.pixel_mode = PixelMode::automatic;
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
