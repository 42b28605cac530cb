// The output step: the payload as binary or a hex text listing, and the palette file.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "output/job_files.h"

namespace pixport {

// The writers below add their file to the job's set `files`, which puts it in place with the
// others at files.commit(). Each returns false with `failure` ("Can't Save" and the system's
// code) when its file could not be written, which fails the set.

// The output file: `len` bytes at `payload` as binary or as a hex listing (which advances
// `address`). (The tile outputs, which take the payload's place, are written by tile_files.h.)
bool write_output(JobFiles& files, const RunSettings& settings, std::uint32_t& address,
                  const std::uint8_t* payload, std::uint32_t len, const std::string& output_name,
                  Failure& failure);

// "<output name>.pal.bin", or ".pal.txt" for a listing.
std::string palette_file_name(const RunSettings& settings, const std::string& output_name);

// The palette file from the picture's 1024-byte colour table, only when image.palette_file
// says the job has one (an 8-bit image's, or a palette the colour stage made).
bool write_palette(JobFiles& files, const RunSettings& settings, const ImageResult& image,
                   std::uint32_t& address, const std::string& output_name, Failure& failure);

// The upload frame as the file `name`, in the port's place: the 13-byte header with `address`
// and `len`, then the `len` bytes at `payload`.
bool write_frame_file(JobFiles& files, const std::string& name, std::uint32_t address,
                      const std::uint8_t* payload, std::uint32_t len, Failure& failure);

}  // namespace pixport
