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
#include "serial/upload.h"

namespace pixport {

struct JobIo;
struct TileWork;

struct RunReport {
    // The input.
    bool input_loaded = false;
    std::uint64_t input_size = 0;
    const char* input_kind = nullptr;   // "raw", "bmp", "png"; nullptr when not known
    const char* colour_type = nullptr;  // the image file's colour type, nullptr for raw
    std::int32_t bit_depth = 0;         // PNG: bits per sample; BMP: bits per pixel
    std::int32_t width = 0;             // 0 until the image was read
    std::int32_t height = 0;
    // What was made.
    const char* pixel_layout = nullptr;  // nullptr until the payload is final
    std::uint32_t payload_length = 0;
    bool tiles = false;
    std::int64_t tiles_total = 0;
    std::int64_t tiles_distinct = 0;  // -1: not counted (the job was refused before)
    std::int64_t map_entries = 0;
    std::int64_t palette_entries = -1;  // -1: no palette file
    std::int64_t colours_before = -1;   // a colour reduction's counts; -1: there was none
    std::int64_t colours_after = -1;
    // The upload, when a port is named.
    bool upload_asked = false;
    std::string port;
    std::uint32_t baud_rate = 0;
    bool port_open = false;
    bool upload_started = false;
    bool upload_complete = false;
    std::uint64_t bytes_sent = 0;
    double seconds = 0;
    std::string port_not_used;  // why the port took no upload; empty when it did
};

// The job's notes; each does nothing without a report.
void note_input(RunReport* report, const RunSettings& settings, const ImageBuffer& buf);
void note_payload(RunReport* report, const ImageResult& image);
void note_tiles(RunReport* report, const TileWork& work, const Picture& picture);
// The tile counts a "Too many tiles" refusal gives (any other failure notes nothing): the
// grid's tiles and, where they were counted, the distinct ones.
void note_tile_refusal(RunReport* report, const RunSettings& s, const Failure& failure);
void note_palette(RunReport* report, const ImageResult& image, bool written);
// The port the settings name, and why it will take no upload: `frame_name` stands in for it,
// or it did not open.
void note_port(RunReport* report, const RunSettings& settings, const std::string& frame_name,
               bool opened);
void note_upload(RunReport* report, const UploadProgress& progress, bool complete);

// Runs the job of this command line as run_job does; with --json=FILE (`json_name`) its console
// lines and warnings are kept as they are printed and the summary is written to FILE after it,
// also when the job failed. Returns the exit status, 1 when the summary could not be written.
int run_job_with_summary(int argc, const char* const* argv, JobIo& io,
                         const std::string& json_name);

}  // namespace pixport
