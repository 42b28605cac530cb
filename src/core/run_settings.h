// The run's settings, filled once from the command line and read by every stage.
#pragma once

#include <cstdint>
#include <string>

namespace pixport {

struct RunSettings {
    std::uint32_t address = 0;        // load address on the device; a hex listing advances it
    std::uint32_t skip = 0;           // payload offset in the image buffer
    std::uint32_t chop = 0;           // bytes cut from the end of a raw input
    std::int32_t port_number = 6;     // "COM%d"
    std::uint32_t open_port = 0;      // -com or -p given
    std::uint32_t baud_rate = 900000;
    std::uint32_t binary_output = 1;  // 0: hex text listings
    std::uint32_t pixel_mode = 0;     // 0 raw, 1 automatic, 4, 8, 24, 32 (or a bit count after the header)
    std::uint32_t raw32_mode = 0;     // 0 or 32
    std::uint32_t map_mode = 0;       // 0 or 8: tile file plus map file
    std::uint32_t tile_map_128 = 0;   // 128x128 one-byte map in front of the tiles
    std::uint32_t rgb332 = 0;
    std::uint32_t dedup_tiles = 0;
    std::uint32_t wait_key = 0;
    std::uint32_t dither = 0;         // ordered dithering before RGB565 and RGB332 drop bits
    std::string port_path;            // -p<path>: the serial device named directly
    std::uint32_t colours = 0;        // --colors=N: at most N palette entries (0: the mode's limit)
    bool fixed_palette = false;       // --palette=FILE: indices onto the colours of FILE
    std::int32_t transparent = -1;    // --transparent=HEX: what transparent pixels become; -1: none
};

}  // namespace pixport
