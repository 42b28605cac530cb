// The palette file beside OUTPUT (or beside the map file of -m8): the picture's 1024-byte
// colour table, as binary or as a hex listing.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "output/job_files.h"
#include "output/job_outputs.h"

namespace pixport {

// "<output name>.pal.bin", or ".pal.txt" for a listing.
std::string palette_file_name(const RunSettings& settings, const std::string& output_name);

// Adds the palette file from the picture's colour table to the job's set, only when
// image.palette_file says the job has one (an 8-bit image's, or a palette the colour stage
// made); a listing goes on from `address` and advances it. False with `failure` ("Can't
// Save" and the system's code) when it could not be written.
bool write_palette(JobFiles& files, const RunSettings& settings, const ImageResult& image,
                   std::uint32_t& address, const std::string& output_name, Failure& failure);

JobOutput palette_output();

}  // namespace pixport
