// The run's settings, filled once from the command line and read by every stage. They say what
// was asked and never change during the job: what the image stages produced (the payload's
// offset and length, the pixel mode an automatic one became) is an ImageResult.
#pragma once

#include <cstdint>
#include <string>

namespace pixport {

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
    bool binary_output = true;     // false: hex text listings
    std::uint32_t pixel_mode = 0;  // 0 raw, 1 automatic, 4, 8, 24, 32
    bool raw32_mode = false;       // -B32: 32-bit pixels kept, rows reordered
    bool map_mode = false;         // -m8: tile file plus map file
    bool tile_map_128 = false;     // -7: 128x128 one-byte map in front of the tiles
    bool rgb332 = false;           // -332: 8-bit indices become RGB332 colours
    bool dedup_tiles = false;      // -r: identical tiles share one index
    bool wait_key = false;         // -k: a key press before the upload
    bool dither = false;           // ordered dithering before RGB565 and RGB332 drop bits
    DitherChoice dither_kind = DitherChoice::automatic;  // how colours onto a palette dither
    std::int32_t dither_strength = -1;  // --dither-strength=N: 0 to 100; -1: the default
    std::string port_path;              // -p<path>: the serial device named directly
    std::uint32_t colours = 0;      // --colors=N: at most N palette entries (0: the mode's limit)
    bool fixed_palette = false;     // --palette=FILE: indices onto the colours of FILE
    std::int32_t transparent = -1;  // --transparent=HEX: what transparent pixels become; -1: none
};

}  // namespace pixport
