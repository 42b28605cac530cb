// The output step: the payload as binary or a hex text listing, and the palette file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/run_settings.h"
#include "output/job_files.h"

namespace pixport {

// The writers below add their file to the job's set `files`; it is put in place with the
// others by files.commit(). Each returns false when its file failed (the failure line is
// printed), which fails the set.

// The output file: `len` bytes at `payload` as binary or as a hex listing (which advances
// `address`). (The tile outputs, which take the payload's place, are written by tile_files.h.)
bool write_output(JobFiles& files, const RunSettings& settings, std::uint32_t& address,
                  const std::uint8_t* payload, std::uint32_t len, const std::string& output_name);

// "<output name>.pal.bin", or ".pal.txt" for a listing.
std::string palette_file_name(const RunSettings& settings, const std::string& output_name);

// The palette file from the 1024-byte colour table, only when pixel_mode is 8.
bool write_palette(JobFiles& files, const RunSettings& settings, std::uint32_t& address,
                   const std::uint8_t (&table)[1024], const std::string& output_name);

// The upload frame as the file `name`, in the port's place: the 13-byte header with `address`
// and `len`, then the `len` bytes at `payload`.
bool write_frame_file(JobFiles& files, const std::string& name, std::uint32_t address,
                      const std::uint8_t* payload, std::uint32_t len);

}  // namespace pixport
