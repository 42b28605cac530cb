#include "cli/command_check.h"

#include <string_view>
#include <vector>

#include "cli/colour_job.h"
#include "core/console_lines.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// Whether OUTPUT is written as one of the options: a long option, or a single-dash one with
// nothing after it that its value would not take (-b8, -a8000, -r1), so that a file name such
// as "-avatar.bin" is not taken for one.
bool names_an_option(std::string_view name) {
    if (name.starts_with("--")) return true;
    const OptionRow* row = find_option(name);
    if (row == nullptr) return false;
    const std::string_view value = option_value(*row, name);
    bool clean = true;
    switch (row->value) {
        case OptionValue::none: return value.empty();
        case OptionValue::hex:
        case OptionValue::decimal: option_number(*row, value, clean); return clean;
        case OptionValue::low_bit: return value.size() <= 1;
        case OptionValue::path: return value.empty() || value.starts_with('/');
        case OptionValue::text: break;
    }
    return false;
}

// The command line with its names first: INPUT, OUTPUT (the first argument after it that is
// no option, else "OUTPUT"), then the options in their order.
std::string names_first(int argc, const char* const* argv) {
    std::string output = "OUTPUT";
    int output_at = -1;
    for (int i = 3; i < argc && output_at < 0; ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '\0') {
            output = argv[i];
            output_at = i;
        }
    }
    std::string line = std::string("pixport ") + argv[1] + " " + output;
    for (int i = 2; i < argc; ++i) {
        if (i != output_at) line += std::string(" ") + argv[i];
    }
    return line;
}

// The command line with every option moved after the names: the arguments that are no option,
// in their order (INPUT and OUTPUT when there are two), then the options.
std::string options_after_names(int argc, const char* const* argv) {
    std::vector<std::string> names;
    std::string options;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            options += std::string(" ") + argv[i];
        } else {
            names.emplace_back(argv[i]);
        }
    }
    while (names.size() < 2) names.emplace_back(names.empty() ? "INPUT" : "OUTPUT");
    std::string line = "pixport";
    for (const std::string& n : names) line += " " + n;
    return line + options;
}

Failure refusal(FailureKind kind, std::string name, std::string detail) {
    Failure f = failure_of(kind, std::move(name));
    f.detail = std::move(detail);
    return f;
}

// The refusals of what was typed: an OUTPUT that is an option or the image INPUT itself, a
// long option without its value, -p without a path, and a baud rate that is no decimal
// number for a port. None when the command line can give what was asked.
Failure check_typed_arguments(int argc, const char* const* argv, const CommandLine& cmd) {
    const RunSettings& s = cmd.settings;
    if (names_an_option(cmd.output_name)) {
        return refusal(FailureKind::output_is_option, cmd.output_name, names_first(argc, argv));
    }
    // A raw input may be converted onto itself; a picture replaced by its converted bytes could
    // not even be read again. OUTPUT is written also when a named port fails to open.
    const bool image_work = s.pixel_mode != PixelMode::raw || s.raw32_mode;
    if (image_work && cmd.frame_name.empty() &&
        (cmd.output_name == cmd.input_name ||
         output_target(cmd.output_name).identity == output_target(cmd.input_name).identity)) {
        return refusal(FailureKind::output_is_input, cmd.output_name, cmd.input_name);
    }
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        for (const OptionRow& row : option_rows()) {
            if (row.value != OptionValue::text) continue;
            const std::string_view spelling = row.spelling;
            const std::string_view name = spelling.substr(0, spelling.size() - 1);
            if (a != name && a != spelling) continue;
            // --c-source is an option of its own as well as --c-source=NAME's name.
            if (a == name && find_option(a) != nullptr) continue;
            // "--colors 16": the value went into the next argument.
            std::string example = row.example;
            if (a == name && i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') {
                example = std::string(spelling) + argv[i + 1];
            }
            return refusal(FailureKind::option_without_value, std::string(a), example);
        }
    }
    // The leftmost of each option is the one that counts.
    const OptionRow* baud_row = nullptr;
    std::string_view baud;
    for (int i = argc - 1; i >= 3; --i) {
        const OptionRow* row = find_option(argv[i]);
        if (row == nullptr) continue;
        const std::string_view spelling = row->spelling;
        if (spelling == "-p" && option_value(*row, argv[i]).empty() && !s.open_port) {
            return refusal(FailureKind::port_without_name, argv[i], "");
        }
        if (spelling == "-bd") {
            baud_row = row;
            baud = argv[i];
        }
    }
    if (baud_row != nullptr && s.open_port && cmd.frame_name.empty()) {
        bool clean = true;
        option_number(*baud_row, option_value(*baud_row, baud), clean);
        if (!clean) return refusal(FailureKind::baud_not_decimal, std::string(baud), "");
    }
    return {};
}

// The arguments that no option accounts for, or that an option reads otherwise than it looks:
// a warning each, in the order of the command line.
void warn_of_arguments(int argc, const char* const* argv, const RunSettings& s, std::FILE* err) {
    const auto did_you_mean = [](const std::string& near) {
        if (near.empty()) return std::string();
        char line[256];
        std::snprintf(line, sizeof line, kLineDidYouMean, near.c_str());
        return std::string(line);
    };
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        const OptionRow* row = find_option(a);
        if (row == nullptr) {
            const std::string near = near_options(a);
            if (!a.starts_with("--")) {
                std::fprintf(err, kLineNoSuchOption, argv[i], did_you_mean(near).c_str());
            } else if (near.empty()) {
                std::fprintf(err, kLineUnknownOption, argv[i]);
            } else {
                std::fprintf(err, kLineUnknownOptionNear, argv[i], near.c_str());
            }
            continue;
        }
        const std::string_view spelling = row->spelling;
        const std::string_view value = option_value(*row, a);
        if ((spelling == "-b" || spelling == "-B") && !value.empty()) {
            // -b16, -B8: no pixel mode, only the binary output every job has.
            const std::string hint = spelling == "-b" && value[0] >= '0' && value[0] <= '9'
                                         ? std::string(kLinePixelModes)
                                         : did_you_mean(near_options(a, spelling));
            std::fprintf(err, kLineReadAsBinary, argv[i], row->spelling, hint.c_str());
            continue;
        }
        if (spelling == "-p" && value.empty()) {
            // Another option names the port (without one the job was refused).
            const char* by = "";
            for (int j = argc - 1; j >= 3; --j) {
                const OptionRow* r = find_option(argv[j]);
                if (r != nullptr && (r->sets & kSetsOpenPort) != 0 &&
                    !option_value(*r, argv[j]).empty()) {
                    by = argv[j];
                }
            }
            if (*by == '\0' && s.open_port) by = "-com";
            std::fprintf(err, kLinePortPathMissing, by);
            continue;
        }
        if ((row->value == OptionValue::hex || row->value == OptionValue::decimal) &&
            !value.empty()) {
            bool clean = true;
            const std::uint32_t n = option_number(*row, value, clean);
            if (clean) continue;
            char used[32];
            const bool hex = row->value == OptionValue::hex;
            std::snprintf(used, sizeof used, hex ? "0x%x" : "%u", static_cast<unsigned>(n));
            std::fprintf(err, kLineNotDigits, argv[i], hex ? "hexadecimal" : "decimal", used);
        }
    }
}

}  // namespace

bool check_command_line(int argc, const char* const* argv, CommandLine& cmd,
                        CommandLineFacts& facts, PaletteColours& palette, std::FILE* out,
                        std::FILE* err) {
    Failure refusal = check_typed_arguments(argc, argv, cmd);
    if (!refusal.failed()) refusal = check_c_source(argc, argv, cmd);
    if (!refusal.failed()) refusal = check_frames(cmd);
    if (refusal.failed()) {
        print_failure(out, err, refusal);
        return false;
    }
    warn_of_arguments(argc, argv, cmd.settings, err);
    facts = check_single_dash_options(argc, argv, cmd.settings, err);
    if (find_option(argv[1]) != nullptr || cmd.input_name.starts_with("--")) {
        facts.names_first = options_after_names(argc, argv);
    }
    if (!prepare_colour_options(cmd, palette, out, err)) return false;
    return check_geometry_options(cmd, out, err);
}

std::string missing_names_line(int argc, const char* const* argv) {
    if (argc != 2) return {};
    char line[512];
    const std::string arg = argv[1];
    if (find_option(arg) != nullptr || arg.starts_with("--")) {
        std::snprintf(line, sizeof line, kLineNamesMissing, arg.c_str());
    } else {
        std::snprintf(line, sizeof line, kLineOutputMissing, arg.c_str());
    }
    return line;
}

}  // namespace pixport
