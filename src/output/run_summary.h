// The run's summary for --json=FILE: a JSON document of what one run did (its keys are listed
// in the README and in docs/summary.schema.json), written after the job, also when it failed.
// The job notes what it learns in a RunReport as it goes; the summary is written from that,
// from what the job printed and from the files it wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/failure.h"

namespace pixport {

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
    // The frames of a sheet (--frames); 0 frames when the picture was no sheet.
    std::uint32_t frames = 0;
    std::uint32_t frames_left_out = 0;
    std::int32_t frame_width = 0;
    std::int32_t frame_height = 0;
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

// A file the job wrote, as the summary lists it.
struct SummaryFile {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex; empty where the bytes went among others (a device)
};

struct RunSummary {
    std::span<const char* const> command_line;  // the arguments, the program's name first
    int exit_status = 0;
    std::string console;   // what the job printed on standard output, as printed
    std::string warnings;  // and on standard error
    std::string input_name;
    const RunReport* report = nullptr;
    std::vector<SummaryFile> files;  // in the order they were put in place
};

// The summary's text.
std::string summary_text(const RunSummary& run);

// Writes the summary to `name` as an output file of its own (complete or not at all). False
// with `failure` ("Can't Save" and the system's code) when it could not be written.
bool write_run_summary(const std::string& name, const RunSummary& run, Failure& failure);

}  // namespace pixport
