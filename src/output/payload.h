// The output step: the payload as binary or a hex text listing, and the palette file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/run_settings.h"

namespace pixport {

// Writes the output file: `len` bytes at `payload` as binary or as a hex listing (which
// advances `address`). Returns false when a failure line was printed on `console`; the
// system's reason for it goes to `reasons`. (The tile outputs,
// which take the payload's place, are written by tile_files.h.)
bool write_output(const RunSettings& settings, std::uint32_t& address, const std::uint8_t* payload,
                  std::uint32_t len, const std::string& output_name, std::FILE* console,
                  std::FILE* reasons);

// Writes "<output name>.pal.bin" (or ".pal.txt" as a listing) from the 1024-byte colour table
// when `wanted` (the job's indices have a palette: an 8-bit image's, or one pixport made).
// Returns false when a failure line was printed.
bool write_palette(const RunSettings& settings, bool wanted, std::uint32_t& address,
                   const std::uint8_t (&table)[1024], const std::string& output_name,
                   std::FILE* console, std::FILE* reasons);

// Writes the upload frame to the file `name` in the port's place: the 13-byte header with
// `address` and `len`, then the `len` bytes at `payload`. False after a "Can't Save" line.
bool write_frame_file(const std::string& name, std::uint32_t address, const std::uint8_t* payload,
                      std::uint32_t len, std::FILE* console, std::FILE* reasons);

}  // namespace pixport
