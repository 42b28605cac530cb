// The job driver: one job from the command line to the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/image_buffer.h"
#include "output/job_files.h"

namespace pixport {

struct CommandLine;
struct RunReport;

struct JobIo {
    std::FILE* out = stdout;      // the console lines
    std::FILE* err = stderr;      // usage text and warnings
    ImageBuffer buffer;           // data and capacity; `loaded` is set by the load
    bool live_bar = false;        // the console is a terminal: an upload draws a bar, not dots
    RunReport* report = nullptr;  // notes for the run's summary, when one is kept
};

// Runs one job. The buffer must be zero-filled up to its capacity.
int run_job(int argc, const char* const* argv, JobIo& io);

struct CommandLine;
struct CommandLineFacts;
struct PaletteColours;

// The job of a command line that check_command_line has checked and completed.
int run_checked_job(const CommandLine& cmd, const CommandLineFacts& facts,
                    const PaletteColours& palette, JobIo& io);

// The files this command line may have the job write, named before anything is known of the
// input: OUTPUT (unless the frame file stands in for the port: a port that does not open
// leaves the job writing OUTPUT), the map file of -m8 and the palette file beside OUTPUT or
// the map file, the preview and the frame file. (Not the --json summary, which is written
// after the job.)
std::vector<JobFileRole> files_the_job_may_write(const CommandLine& cmd);

void print_usage(std::FILE* to);

// The usage text's line on what COM<n> names on this system (usage_posix.cpp,
// usage_windows.cpp).
const char* port_number_note();

}  // namespace pixport
