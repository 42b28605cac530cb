// What one run did, for --json=FILE: the job notes the facts as it goes, and the summary is
// written after it as a JSON document (its keys are listed in the README and in
// docs/summary.schema.json).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"
#include "output/run_summary.h"
#include "serial/upload.h"

namespace pixport {

struct JobIo;

// Runs the job of this command line as run_job does; with --json=FILE (`json_name`) its console
// lines and warnings are kept as they are printed and the summary is written to FILE after it,
// also when the job failed. Returns the exit status, 1 when the summary could not be written.
int run_job_with_summary(int argc, const char* const* argv, JobIo& io,
                         const std::string& json_name);

}  // namespace pixport
