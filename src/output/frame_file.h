// The upload frame as a file (--frame=FILE), in the port's place.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "output/job_files.h"
#include "output/job_outputs.h"

namespace pixport {

// Adds the upload frame to the job's set `files` as `name`: the 13-byte header with `address`
// and `len`, then the `len` bytes at `payload`. False with `failure` ("Can't Save" and the
// system's code) when it could not be written.
bool write_frame_file(JobFiles& files, const std::string& name, std::uint32_t address,
                      const std::uint8_t* payload, std::uint32_t len, Failure& failure);

JobOutput frame_file_output();

}  // namespace pixport
