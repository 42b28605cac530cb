// OUTPUT as C source (--c-source): one header a C or C++ project includes where it uses the
// data. It holds `static const` arrays behind an include guard, so it may be included in many
// translation units and twice in one: the payload as `uint8_t NAME[]`, the palette as
// `uint8_t NAME_palette[1024]` when the job has one, and -m8's map as `uint16_t NAME_map[]`;
// the sizes, the load address and the picture's size as defines named NAME in capitals. Each
// array holds exactly the bytes (or the little-endian entries) of the file the binary job
// writes, so the header carries the palette file and the map file, which are not written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "output/job_outputs.h"

namespace pixport {

// What the header holds.
struct CSourceData {
    std::string name;  // the arrays' name, a C identifier
    std::uint32_t address = 0;
    bool picture = false;  // the job read a picture: its width and height are given
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The payload: OUTPUT's bytes as the binary job writes them (the tile file for -m8, the
    // 128x128 map and the tiles for -7).
    std::span<const std::uint8_t> payload;
    // -7 and -m8: the tiles in the payload, from `tiles_offset`.
    bool tiles = false;
    std::size_t tile_count = 0;
    std::size_t tiles_offset = 0;
    std::int32_t map_width = 0;  // the grid of tiles; -7's is 128 x 128
    std::int32_t map_height = 0;
    std::span<const std::uint16_t> map;     // -m8: the map file's entries, row by row
    bool has_map = false;                   // -m8: NAME_map is written, even when empty
    std::span<const std::uint8_t> palette;  // the palette file's 1024 bytes; empty: none
    // Frames cut from a sheet: their count and size. 0: the payload is no sequence of frames
    // and nothing is said of them.
    std::uint32_t frame_count = 0;
    std::int32_t frame_width = 0;
    std::int32_t frame_height = 0;
};

// The arrays' name made from OUTPUT's name: its base name without the last extension, each
// run of characters that cannot be in an identifier (dashes, dots, spaces, each byte of a
// non-ASCII character) made one '_', '_' trimmed at both ends; prefixed "asset_" when it then
// begins with a digit or is a keyword; "asset" when nothing is left.
std::string c_name_from_output(const std::string& output_name);

// Why `name` cannot name the arrays ("" when it can): not an identifier, a keyword of C or
// C++, or a name reserved to the compiler (a leading '_', or "__").
std::string c_name_fault(const std::string& name);

// Writes the header in chunks through `emit`, each line ended by `newline`. False as soon as
// `emit` is.
bool write_c_source(const CSourceData& data, std::string_view newline,
                    const std::function<bool(const char* text, std::size_t size)>& emit);

JobOutput c_source_output();

}  // namespace pixport
