// The colour options of a job (--colors, --palette, --transparent) and the colour stage the
// driver runs between the reader and the output: colour pixels, or indices that must change,
// become the indices of a palette pixport makes or of a fixed one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/command_line.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "image/palette_file.h"

namespace pixport {

// Reads --colors, --transparent and --palette into the settings and loads the palette file,
// before any file is loaded or made: --palette in automatic mode means -b8. Returns false
// after a refusal line on `out` (and the reason on `err` where there is one).
bool prepare_colour_options(CommandLine& cmd, PaletteColours& palette, std::FILE* out,
                            std::FILE* err);

// The refusals that wait for the picture: in automatic mode its bit count chose the output,
// image.pixel_mode. False after a refusal line.
bool check_colour_output(const CommandLine& cmd, const ImageResult& image, std::FILE* out,
                         std::FILE* err);

// Turns what the reader left (colour pixels, PixelLayout::colour, or indices the colour
// options change) into the device's indices or RGB332 bytes: exact indexing, a reduction, or
// a mapping onto `palette` with --palette. Prints the "Reduced" or "Palette" line and replaces
// the colour table, the layout, `len` and image.palette_file (whether the job writes the
// palette file). `unpacked`: the reader was asked for one index a byte for a -b4 job (see
// reads_unpacked_indices), and the stage packs them. False after a failure line.
bool run_colour_stage(const CommandLine& cmd, const PaletteColours& palette, bool unpacked,
                      ImageBuffer& buf, ImageResult& image, std::FILE* out, std::FILE* err);

// Whether a -b4 job's indices are read one a byte, as for -b8: a colour option may change them,
// and 4-bit packing would lose indices above 15 before it could.
bool reads_unpacked_indices(const RunSettings& s);

}  // namespace pixport
