// The command line: the two names and the options, turned into the run's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/run_settings.h"
#include "resize/resize.h"

namespace pixport {

// The names and settings of one command line.
struct CommandLine {
    RunSettings settings;
    std::string input_name;
    std::string output_name;
    std::string preview_name;  // --preview=FILE: a PNG of what the device shows
    std::string frame_name;    // --frame=FILE: the upload frame written to a file
    std::string json_name;     // --json=FILE: a summary of the run for scripts
    bool watch = false;        // --watch: run again each time a watched file changes
    // --c-source: OUTPUT as a C header; --c-source=NAME names its arrays (empty: the name is
    // made from OUTPUT's).
    bool c_source = false;
    std::string c_source_name;
    std::string palette_name;  // --palette=FILE: the fixed palette's file
    // The values of --colors=N and --transparent=HEX as written; empty when not given. The
    // colour options' check (colour_job.h) reads them into the settings, or refuses them.
    std::string colours_text;
    std::string transparent_text;
    std::string dither_strength_text;  // --dither-strength=N as written
    // --crop, --resize, --fit, --fill and --filter as written, and as the check read them.
    GeometryText geometry_text;
    Geometry geometry;
    std::string frames_text;  // --frames=WxH as written; the settings get it when it reads
    std::vector<std::string> ignored_long_options;  // "--" arguments that name nothing
};

// Fills `cmd` from the argument vector (argv[0] is the program's own name). Options are
// applied from the last argument back to the first, so the leftmost of two wins; each is
// read by its row of the option table (options.h). A "--" argument that matches no row (or a
// long option without its value) goes to ignored_long_options, in the order of the command
// line. Nothing is printed: the check of the command line (command_check.h) reports.
// Returns whether both names are present (argc >= 3); with fewer, only the defaults are set.
bool parse_command_line(int argc, const char* const* argv, CommandLine& cmd);

// The files whose change makes --watch run the job again: INPUT, and every other file the job
// reads.
std::vector<std::string> watched_files(const CommandLine& cmd);

}  // namespace pixport
