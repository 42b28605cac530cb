// The driver's side of the colour stage (colour/colour.h): the options read before the job and
// the palette file loaded, and the lines the stage's outcome gives.
#pragma once

#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "colour/colour.h"

namespace pixport {

// The colour options as the command line wrote them.
ColourOptionText colour_option_text(const CommandLine& cmd);

// Reads --colors, --transparent and --palette into the settings and loads the palette file,
// before any file is loaded or made: --palette in automatic mode means -b8. Returns false
// after a refusal line on `out` (and the reason on `err` where there is one).
bool prepare_colour_options(CommandLine& cmd, PaletteColours& palette, std::FILE* out,
                            std::FILE* err);

// The "Reduced" or "Palette" line on `out`, and the colour stage's warnings on `err`.
void print_colour_outcome(const ColourOutcome& outcome, const CommandLine& cmd, std::FILE* out,
                          std::FILE* err);

}  // namespace pixport
