// The command line: the two names and the options, turned into the run's settings.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_settings.h"

namespace pixport {

// The names and settings of one command line.
struct CommandLine {
    RunSettings settings;
    std::string input_name;
    std::string output_name;
};

// Digit value of one character of a hexadecimal option value. Every character has a value;
// 0-9, A-F and a-f give 0 to 15.
std::uint32_t hex_digit_value(char c);

// Fills `cmd` from the argument vector (argv[0] is the program's own name). Options are
// applied from the last argument back to the first, so the leftmost of two wins.
// Returns whether both names are present (argc >= 3); with fewer, only the defaults are set.
bool parse_command_line(int argc, const char* const* argv, CommandLine& cmd);

}  // namespace pixport
