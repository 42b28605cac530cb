// The run's settings, filled once from the command line and read by every stage. They say what
// was asked and never change during the job: what the image stages produced (the payload's
// offset and length, the pixel mode an automatic one became) is an ImageResult.
#pragma once

#include <cstdint>
#include <string>

#include "core/pixel_mode.h"

namespace pixport {

// What the payload is written as: the bytes themselves, or a hex text listing (-t).
enum class OutputForm : std::uint8_t { binary, hex_text };

// The tile output that takes the payload's place in a binary file: none, -7 (a 128x128
// one-byte map in front of the tiles), or -m8 (the tiles, and the map in a file of its own).
// -7 wins over -m8 wherever the two are written.
enum class TileForm : std::uint8_t { none, map_128, tiles_and_map };

// --dither=KIND: how a picture dithers onto a palette (RGB565 and RGB332 always take the 4x4
// ordered dither); automatic is the ordered kind for tile jobs, error diffusion otherwise.
enum class DitherChoice : std::uint8_t { automatic, diffusion, ordered };

struct RunSettings {
    std::uint32_t address = 0;     // load address on the device; a hex listing advances it
    std::uint32_t skip = 0;        // payload offset in the image buffer
    std::uint32_t chop = 0;        // bytes cut from the end of a raw input
    std::int32_t port_number = 6;  // "COM%d"
    bool open_port = false;        // -com or -p given
    std::uint32_t baud_rate = 900000;
    OutputForm output_form = OutputForm::binary;
    PixelMode pixel_mode = PixelMode::raw;
    bool raw32_mode = false;  // -B32: 32-bit pixels kept, rows reordered
    TileForm tile_form = TileForm::none;
    bool rgb332 = false;       // -332: 8-bit indices become RGB332 colours
    bool dedup_tiles = false;  // -r: identical tiles share one index
    bool wait_key = false;     // -k: a key press before the upload
    bool dither = false;       // ordered dithering before RGB565 and RGB332 drop bits
    DitherChoice dither_kind = DitherChoice::automatic;  // how colours onto a palette dither
    std::int32_t dither_strength = -1;  // --dither-strength=N: 0 to 100; -1: the default
    std::string port_path;              // -p<path>: the serial device named directly
    std::uint32_t colours = 0;      // --colors=N: at most N palette entries (0: the mode's limit)
    bool fixed_palette = false;     // --palette=FILE: indices onto the colours of FILE
    std::int32_t transparent = -1;  // --transparent=HEX: what transparent pixels become; -1: none
    // Not an option: set on the copy a reader gets when a stage works on the picture before its
    // conversion (the crop and resize). The reader then leaves it whole, top-down: colour pixels
    // (red, green, blue, and alpha when the picture has any), or one index a byte for an indexed
    // picture; and it still gives the pixel mode in effect as the other settings ask.
    bool whole_picture = false;
    // --frames=WxH: the picture is a sheet of frames of this size in pixels; 0: no frames.
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
};

}  // namespace pixport
