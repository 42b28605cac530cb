// The check of the command line: one step between the parse and the job. It refuses a command
// line that cannot give what was asked, warns of what may surprise, reads the colour options
// and loads the palette file; the job then reads the settings as they are, unchanged.
#pragma once

#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "colour/palette_file.h"

namespace pixport {

// What the command line said, beyond the settings, for the checks the job makes later.
struct CommandLineFacts {
    bool name_asks_image = false;  // the input's name asks for automatic image mode
    std::string cleared_mode;      // a pixel mode option that -m8 to its left cleared ("-b8")
    // When INPUT is an option (pixport -b8 art.png out.bin): the command line with its names
    // first, for the line after a load that fails.
    std::string names_first;
};

// The line that goes before the usage text when a name is missing (argc is 1 or 2): empty
// when there is no argument at all.
std::string missing_names_line(int argc, const char* const* argv);

// Checks the parsed command line `cmd` of this argument vector, and completes it: the colour
// options read into its settings, the palette file into `palette`. Warnings go to `err`; a
// refusal prints its line on `out` (its reason on `err`) and returns false, and the job does
// not run.
bool check_command_line(int argc, const char* const* argv, CommandLine& cmd,
                        CommandLineFacts& facts, PaletteColours& palette, std::FILE* out,
                        std::FILE* err);

// The checks of single options that check_command_line runs (job_option_checks.cpp): a
// refusal, or none.
Failure check_frames(const CommandLine& cmd);
Failure check_c_source(int argc, const char* const* argv, const CommandLine& cmd);
// Reads the geometry options into `cmd`; prints a refusal on `out` and returns false.
bool check_geometry_options(CommandLine& cmd, std::FILE* out, std::FILE* err);

// Options are applied from the last back, so an option whose every effect an option further
// left sets again does nothing: one warning each, naming both ("-b8 -b24": -b24 does nothing).
// Returns what the tile check needs to know of the options.
CommandLineFacts check_single_dash_options(int argc, const char* const* argv,
                                           const RunSettings& settings, std::FILE* warnings);

}  // namespace pixport
