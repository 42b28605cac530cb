// The outputs of a job, registered in one table (job_outputs.cpp): the frame file, the tile
// files (-7, -m8), the payload as binary or as a hex listing, the palette file and the
// preview, each in a file of its own. The driver has every output plan its files, so that
// their names are checked before anything is written, then has each output the job selects
// add its files to the job's set, in the table's order. A new output is one file with its
// plan and write, and one line of the table. (The run's summary, run_summary.h, is written
// after the job, also a failed one, and is no line of it.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "output/job_files.h"
#include "output/preview.h"

namespace pixport {

// What the tile stage cut, for the tile files.
struct TileProducts {
    std::span<const std::uint8_t> tiles;  // the tile set's bytes, tile by tile
    std::span<const std::uint16_t> map;   // the map's entries, row by row
    std::int32_t map_width = 0;           // -m8: the map file's grid of tiles
    std::int32_t map_height = 0;
};

// What the job made and where it goes: what the outputs plan and write from.
struct JobProducts {
    const RunSettings* settings = nullptr;
    const ImageResult* image = nullptr;
    std::span<const std::uint8_t> payload;
    TileProducts tiles;  // when a tile output is written
    std::string output_name;
    std::string preview_name;
    std::string frame_name;
    bool to_files = false;  // OUTPUT and the files beside it are written: no port took the
                            // payload and no frame file stands in for one
    bool port_ok = true;    // a port that was asked for opened
    // The map file's name (OUTPUT's last three characters made "map") stays in OUTPUT's
    // folder; a name it would leave is refused by the tile stage.
    bool map_name_in_folder = true;
    bool preview_picture = false;  // `preview` holds what the device shows of the bytes
    // --c-source: OUTPUT is one C header in place of OUTPUT, the palette file and the map file.
    bool c_source = false;
    std::string c_source_name;  // the arrays' name
    PreviewSource preview;

    // Set by the plans:
    bool palette = false;  // a palette file is written beside OUTPUT (or the map file)
    std::string beside;    // the name the palette file is made from

    // Set as the outputs are written:
    std::uint32_t address = 0;  // a listing's next address: the palette's goes on from the
                                // payload's
    bool failed = false;        // an output of the job could not be written
    bool palette_written = false;
};

enum class OutputResult {
    written,
    failed,  // not written ("Can't Save"); the outputs after it are still tried
    stop,    // not written, and nothing after it is: the job ends
};

struct JobOutput {
    const char* what;  // for the reader of the table
    // Whether the job writes this output.
    bool (*selected)(const JobProducts& job);
    // Names its files by role, before anything is written (it may decide the job's plan, as
    // the palette file's does). False with `failure` when the job must be refused; a note on
    // `warnings` where a file is left out.
    bool (*plan)(JobProducts& job, std::vector<JobFileRole>& files, Failure& failure,
                 std::FILE* warnings);
    // Adds its files to the job's set; a note on `notes` where it writes nothing.
    OutputResult (*write)(JobFiles& files, JobProducts& job, Failure& failure, std::FILE* notes);
};

// Every output, in the order the job writes them.
std::span<const JobOutput> job_outputs();

// The names of the files the job writes, after the input's: each selected output's plan, in
// the table's order. False with `failure` when the job must be refused, or when two of the
// files (or a written file and the input) are one file.
bool plan_job_outputs(JobProducts& job, const std::string& input_name, Failure& failure,
                      std::FILE* warnings);

}  // namespace pixport
