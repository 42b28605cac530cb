// The output step: the payload as binary or a hex text listing, and the palette file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/run_settings.h"

namespace pixport {

struct TileWork;

struct OutputStatus {
    bool failed = false;  // a failure line was printed
    bool go_on = true;    // false: the map file could not be created; no palette step
};

// Writes the output file: `len` bytes at `payload` as binary or as a hex listing (which
// advances `address`), or, with `tiles` given and binary output, the tile outputs instead.
OutputStatus write_output(const RunSettings& settings, std::uint32_t& address,
                          const std::uint8_t* payload, std::uint32_t len, std::string& output_name,
                          const TileWork* tiles, std::FILE* console);

// Writes "<output name>.pal.bin" (or ".pal.txt" as a listing) from the 1024-byte colour table,
// only when pixel_mode is 8. Returns false when a failure line was printed.
bool write_palette(const RunSettings& settings, std::uint32_t& address,
                   const std::uint8_t (&table)[1024], const std::string& output_name,
                   std::FILE* console);

}  // namespace pixport
