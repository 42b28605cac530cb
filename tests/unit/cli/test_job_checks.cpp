#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/job_checks.h"

namespace pixport {
namespace {

// The warnings the option check prints for a command line, and what it found.
struct Checked {
    std::string warnings;
    CommandLineFacts facts;
};

Checked check(std::vector<std::string> args) {
    std::vector<const char*> argv{"pixport"};
    for (const auto& a : args) argv.push_back(a.c_str());
    CommandLine cmd;
    EXPECT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), cmd));
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    Checked c;
    c.facts =
        check_single_dash_options(static_cast<int>(argv.size()), argv.data(), cmd.settings, f);
    std::rewind(f);
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) c.warnings += line;
    std::fclose(f);
    return c;
}

constexpr const char* kWins =
    " (options apply from the last back, so of two the one further left wins)\n";

TEST(OverwrittenOptions, EachOptionWhoseEffectsAreAllSetFurtherLeft) {
    const struct {
        std::vector<std::string> args;
        std::string warnings;
    } cases[] = {
        {{"in", "out", "-com3", "-com4"},
         std::string("Warning: -com4 does nothing: -com3 to its left sets the COM port") + kWins},
        {{"in", "out", "-bd9600", "-bd115200"},
         std::string("Warning: -bd115200 does nothing: -bd9600 to its left sets the baud rate") +
             kWins},
        {{"in", "out", "-b8", "-k1", "-b32", "-k0"},
         std::string("Warning: -b32 does nothing: -b8 to its left sets the pixel mode") + kWins +
             "Warning: -k0 does nothing: -k1 to its left sets the key wait" + kWins},
        // Two options to its left between them set all -B32 sets.
        {{"in", "out", "-b8", "-m8", "-B32"},
         std::string("Warning: -B32 does nothing: -b8 and -m8 to its left set all it sets") +
             kWins},
        // -p keeps its device when -com to its left sets the port number: not overwritten.
        {{"in", "out", "-com3", "-p/dev/ttyUSB0"}, ""},
        // What survives: -m8 still sets the map output, -B32 the 32-bit pixels, -r the sharing.
        {{"in", "out", "-b8", "-m8"}, ""},
        {{"in", "out", "-b8", "-B32"}, ""},
        {{"in", "out", "-B32", "-m8"}, ""},
        // The same value written twice loses nothing.
        {{"in", "out", "-m8", "-m8", "-r", "-r0", "-7", "-7"}, ""},
        // Arguments that set nothing are not this check's.
        {{"in", "out", "-x", "-m", "-33", "x", "--dither"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.args).warnings, c.warnings) << c.args[2] << " " << c.args[3];
    }
}

TEST(OverwrittenOptions, FactsForTheTileCheck) {
    Checked c = check({"pic.bmp", "out", "-m8", "-r1", "-b24"});
    EXPECT_TRUE(c.facts.name_asks_image);
    EXPECT_EQ(c.facts.cleared_mode, "-b24");
    c = check({"pic.bmp", "out", "-b8", "-m8"});
    EXPECT_EQ(c.facts.cleared_mode, "");
    c = check({"data.raw", "out", "-m8"});
    EXPECT_FALSE(c.facts.name_asks_image);
    EXPECT_EQ(c.facts.cleared_mode, "");
}

}  // namespace
}  // namespace pixport
