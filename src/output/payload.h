// The output step: the payload as binary or a hex text listing, and the palette file.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

// Writes the output file: `len` bytes at `payload` as binary or as a hex listing (which
// advances `address`). False with `failure` ("Can't Save" and the system's code) when it could
// not be written. (The tile outputs, which take the payload's place, are written by
// tile_files.h.)
bool write_output(const RunSettings& settings, std::uint32_t& address, const std::uint8_t* payload,
                  std::uint32_t len, const std::string& output_name, Failure& failure);

// Writes "<output name>.pal.bin" (or ".pal.txt" as a listing) from the picture's 1024-byte
// colour table, only when image.palette_file says the job has one (an 8-bit image's, or a
// palette the colour stage made). False with `failure` when it could not
// be written.
bool write_palette(const RunSettings& settings, const ImageResult& image, std::uint32_t& address,
                   const std::string& output_name, Failure& failure);

// Writes the upload frame to the file `name` in the port's place: the 13-byte header with
// `address` and `len`, then the `len` bytes at `payload`. False with `failure` when it could
// not be written.
bool write_frame_file(const std::string& name, std::uint32_t address, const std::uint8_t* payload,
                      std::uint32_t len, Failure& failure);

}  // namespace pixport
