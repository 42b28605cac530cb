// The job's notes for the run's summary (--json=FILE): each stage's facts as the job goes,
// kept in the RunReport that output/run_summary.cpp writes after it.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_facts.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"
#include "output/run_summary.h"

namespace pixport {

// The job's notes; each does nothing without a report.
// `facts`: what the input's header says, nullptr when no reader claims it.
void note_input(RunReport* report, const RunSettings& settings, const ImageBuffer& buf,
                const ImageFacts* facts);
void note_payload(RunReport* report, const ImageResult& image);
// The tiles of a tile job: the distinct ones, the grid's, and the map's entries.
struct TileCounts {
    std::int64_t distinct = 0;
    std::int64_t total = 0;
    std::int64_t map_entries = 0;
};
void note_tiles(RunReport* report, const TileCounts& counts);
// The tile counts a "Too many tiles" refusal gives (any other failure notes nothing): the
// grid's tiles and, where they were counted, the distinct ones.
// `map_128_entries`: the 128x128 map's entries for a -7 job, else 0.
void note_tile_refusal(RunReport* report, std::int64_t map_128_entries, const Failure& failure);
void note_palette(RunReport* report, const ImageResult& image, bool written);
// The port the settings name, and why it will take no upload: `frame_name` stands in for it,
// or it did not open.
void note_port(RunReport* report, const RunSettings& settings, const std::string& frame_name,
               bool opened);
void note_upload(RunReport* report, bool started, bool complete, std::uint64_t bytes_sent,
                 double seconds);

// The SHA-256 of a regular file as lowercase hex, and its size; false for anything else.
bool file_digest(const std::string& name, std::string& hex, std::uint64_t& size);

}  // namespace pixport
