// The colour stage: what --colors, --palette and --transparent ask of a picture. Its options
// are read and checked here before the job (the functions a command-line table calls), and
// run_colour_stage then turns what the reader left (colour pixels, or indices the options
// change) into the device's indices or RGB332 bytes: exact indexing or a reduction through
// quantize/, or a mapping onto the palette file's colours (colour/palette_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "colour/palette_file.h"
#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

// --colors=N: a decimal number of colours from 2 to 256 (the -b4 limit waits for the mode).
// The refusal names the value as written.
Failure parse_colours_value(std::string_view text, std::uint32_t& colours);

// --transparent=HEX: a hexadecimal value of 1 to 8 digits (its range waits for the mode).
Failure parse_transparent_value(std::string_view text, std::int32_t& value);

// The colour options as the command line wrote them; empty when not given.
struct ColourOptionText {
    std::string colours;          // --colors=N
    std::string transparent;      // --transparent=HEX
    std::string palette;          // --palette=FILE: the palette file's name
    std::string dither_strength;  // --dither-strength=N
};

// Reads the colour options into the settings (colours, transparent; --palette in automatic
// mode means -b8) and refuses what no picture could give: --colors with --palette, an index
// option on a colour output or a raw input, --transparent with -B32, values outside the mode's
// range. The palette file itself is checked by check_palette_colours once it is read.
Failure read_colour_options(const ColourOptionText& text, RunSettings& settings);

// The palette file's colours against the job: -b4 numbers at most 16 of them.
Failure check_palette_colours(const RunSettings& settings, const PaletteColours& palette,
                              const std::string& palette_name);

// Whether a -b4 job's indices are read one a byte, as for -b8: a colour option may change them,
// and 4-bit packing would lose indices above 15 before it could.
bool reads_unpacked_indices(const RunSettings& settings);

// What the colour stage works from beside the settings.
struct ColourRequest {
    const ColourOptionText* text = nullptr;   // the options as written, for the refusal lines
    std::string_view input_name;              // the picture's file, for the refusal lines
    const PaletteColours* palette = nullptr;  // the palette file's colours with --palette
    // The reader was asked for one index a byte for a -b4 job (reads_unpacked_indices), and
    // the stage packs them.
    bool unpacked = false;
};

// What the stage did, for the driver's lines: the "Reduced" or the "Palette" line, and the
// warnings of a result that stands but may surprise.
struct ColourOutcome {
    bool reduced = false;  // "Reduced <distinct_colours> colours to <entries_used>"
    std::uint32_t distinct_colours = 0;
    std::uint32_t entries_used = 0;
    bool mapped = false;  // "Palette '<FILE>': <palette_colours> colours, <inexact> not exact"
    std::uint32_t palette_colours = 0;
    std::uint64_t inexact_pixels = 0;
    bool dither_unused = false;  // every colour kept an entry of its own
    // Pixels the file marks transparent, converted with their hidden colours for want of
    // --transparent; `hidden_take_entries`: the palette was made from the picture's colours,
    // theirs among them; `hidden_indices`: the output is indices.
    std::uint64_t hidden_transparent = 0;
    bool hidden_take_entries = false;
    bool hidden_indices = false;
    // Pixels mapped onto the padding of a 1024-byte palette file: its entries from
    // `padding_first` to 255 are all 0, as a palette file of fewer colours pads them.
    std::uint64_t padding_pixels = 0;
    std::uint32_t padding_first = 0;
};

// Checks the colour options against the picture (in automatic mode its bit count chose the
// output, image.pixel_mode), then turns the pixels into indices or RGB332 bytes and replaces
// the colour table, the layout, `len` and image.palette_file (whether the job writes the
// palette file). Changes nothing for a job whose output is no indices. A failure says why.
Failure run_colour_stage(const RunSettings& settings, const ColourRequest& request,
                         ImageBuffer& buf, ImageResult& image, ColourOutcome& outcome);

}  // namespace pixport
