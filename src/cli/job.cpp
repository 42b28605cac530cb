#include "cli/job.h"
#include "cli/job_steps.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/job_checks.h"
#include "core/console_lines.h"
#include "core/failure_reason.h"
#include "output/c_source.h"
#include "output/palette_output.h"
#include "output/run_notes.h"
#include "output/tile_files.h"
#include "serial/port_io.h"
#include "serial/upload.h"

namespace pixport {

std::vector<JobFileRole> files_the_job_may_write(const CommandLine& cmd) {
    const RunSettings& s = cmd.settings;
    std::vector<JobFileRole> files;
    if (cmd.frame_name.empty() && cmd.c_source) {
        files.push_back({JobRole::output, cmd.output_name});  // the header holds the rest
    } else if (cmd.frame_name.empty()) {
        files.push_back({JobRole::output, cmd.output_name});
        std::string beside = cmd.output_name;
        if (tile_output_selected(s) && s.tile_form != TileForm::map_128) {
            beside = map_file_name(cmd.output_name);
            if (!beside.empty()) files.push_back({JobRole::map_file, beside});
        }
        if (!beside.empty() && !output_target(cmd.output_name).device) {
            files.push_back({JobRole::palette_file, palette_file_name(s, beside)});
        }
    } else {
        files.push_back({JobRole::frame_file, cmd.frame_name});
    }
    if (!cmd.preview_name.empty()) files.push_back({JobRole::preview, cmd.preview_name});
    return files;
}

namespace {

// The file of --palette is read before the job, and no file the job writes may replace it
// (an artist's palette turned into index bytes, a shared palette file cut to 16 entries): the
// names are checked before anything is read or made. False with `failure`.
bool check_palette_source_name(const CommandLine& cmd, Failure& failure) {
    if (cmd.palette_name.empty()) return true;
    const std::vector<JobFileRole> source{{JobRole::palette_source, cmd.palette_name}};
    for (const JobFileRole& file : files_the_job_may_write(cmd)) {
        if (!check_not_among(source, file, failure)) return false;
    }
    return true;
}

// Has each output the job selects add its files to the set, in the table's order, printing
// each failure as the output returns it. False after a failure.
bool write_job_outputs(JobFiles& files, JobProducts& job, JobIo& io) {
    bool written = true;
    job.address = job.settings->address;
    job.beside = job.output_name;
    for (const JobOutput& output : job_outputs()) {
        if (!output.selected(job)) continue;
        Failure failure;
        switch (output.write(files, job, failure, io.err)) {
            case OutputResult::written: break;
            case OutputResult::failed:
                job.failed = true;
                written = report(io, failure);
                break;
            case OutputResult::stop: return report(io, failure);
        }
    }
    return written;
}

// Everything after the port is open (or not): load, convert, and write or send; then the
// preview of what was written or sent, when the job has gone well so far (`ok`). Every failure
// a stage reports is printed as soon as the stage returns, so the lines keep the order of the
// steps.
bool run_stages(const CommandLine& cmd, const CommandLineFacts& facts,
                const PaletteColours& palette, SerialPort& port, JobIo& io, bool ok) {
    const RunSettings& s = cmd.settings;
    ImageResult image;
    const bool upload = port.is_open() && cmd.frame_name.empty();
    // Tiles are cut only for files: a frame file or an upload sends the payload.
    const bool tile_job = cmd.frame_name.empty() && !port.is_open() && tile_output_selected(s);
    if (!load_and_convert(cmd, facts, tile_job, palette, io, image)) return false;
    const std::span<const std::uint8_t> payload(io.buffer.data + image.offset, image.len);
    JobProducts job;
    job.settings = &s;
    job.image = &image;
    job.payload = payload;
    job.output_name = cmd.output_name;
    job.preview_name = cmd.preview_name;
    job.frame_name = cmd.frame_name;
    job.to_files = cmd.frame_name.empty() && !port.is_open();
    job.port_ok = ok;
    job.map_name_in_folder = !ends_in_folder_part(cmd.output_name);
    job.c_source = cmd.c_source;
    job.c_source_name =
        cmd.c_source_name.empty() ? c_name_from_output(cmd.output_name) : cmd.c_source_name;
    Failure failure;
    if (!plan_job_outputs(job, cmd.input_name, failure, io.err)) return report(io, failure);
    if (upload) {
        UploadProgress progress;
        progress.live_bar = io.live_bar;
        const bool sent =
            send_upload(port, s, payload.data(), image.len, io.out, failure, &progress);
        note_upload(io.report, progress.started, sent, progress.bytes_sent, progress.seconds);
        if (!sent) return report(io, failure);
    }
    TileWorkPtr tiles;  // kept for the preview once the tile files are written
    if (tile_job && !cut_tiles(cmd, io, image, tiles, job.tiles)) return false;
    job.preview_picture = preview_source_for(s, image, payload, tiles.get(), job.preview);
    // Every file of the job is written first and put in place only when all of them are.
    JobFiles files;
    const bool written = write_job_outputs(files, job, io);
    if (job.palette) note_palette(io.report, image, job.palette_written);
    if (!written) return false;
    return files.commit(failure) || report(io, failure);
}

// The serial ports of this system, one a line; a note on standard error when there is none.
int list_serial_ports(JobIo& io) {
    std::vector<std::string> lines;
    std::string where;
    long error = 0;
    if (!port_io::list_ports(lines, where, error)) {
        print_system_reason(io.out, io.err, where, error);
        return kExitFailed;
    }
    for (const std::string& line : lines) std::fprintf(io.out, "%s\n", line.c_str());
    if (lines.empty()) std::fputs(kLineNoSerialPorts, io.err);
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) return kExitFailed;
    return kExitOk;
}

}  // namespace

int run_job(int argc, const char* const* argv, JobIo& io) {
    if (argc == 2) {
        const std::string a = argv[1];
        if (a == "-h" || a == "--help") {
            print_usage(io.out);
            return kExitOk;
        }
        if (a == "--version") {
            std::fprintf(io.out, kLineVersion, PIXPORT_VERSION);
            return kExitOk;
        }
        if (a == "--list-ports") return list_serial_ports(io);
    }
    forget_written_files();  // the list is this job's
    CommandLine cmd;
    if (!parse_command_line(argc, argv, cmd)) {
        std::fputs(missing_names_line(argc, argv).c_str(), io.err);
        print_usage(io.err);
        return kExitUsage;
    }
    // The whole command line is checked before the job; the job reads it unchanged.
    CommandLineFacts facts;
    PaletteColours palette;
    if (!check_command_line(argc, argv, cmd, facts, palette, io.out, io.err)) return kExitFailed;
    Failure clash;
    if (!check_palette_source_name(cmd, clash)) {
        print_failure(io.out, io.err, clash);
        return kExitFailed;
    }
    return run_checked_job(cmd, facts, palette, io);
}

int run_checked_job(const CommandLine& cmd, const CommandLineFacts& facts,
                    const PaletteColours& palette, JobIo& io) {
    bool ok = true;
    SerialPort port;
    // A frame file takes the port's place: no port is opened.
    if (cmd.settings.open_port && cmd.frame_name.empty()) {
        ensure_standard_descriptors();
        Failure failure;
        ok = serial_open(port, cmd.settings, io.out, failure);
        if (!ok) print_failure(io.out, io.err, failure);
    }
    // The line says where the payload will go, and says it before the input is even loaded:
    // once the port is open the job uploads rather than writing the output file, and a user
    // (or a script reading the lines) learns that at once, before a large input's load and
    // conversion. A port that opened but whose line could not be set is still open, so it is
    // still used. The upload prints the line again as it starts to send.
    note_port(io.report, cmd.settings, cmd.frame_name, port.is_open());
    if (port.is_open()) std::fputs(kLineWritingToPort, io.out);
    if (!run_stages(cmd, facts, palette, port, io, ok)) ok = false;
    serial_close(port);
    // A console line that could not be written is a failure too: a line-buffered stream has
    // nothing left to flush by now, but remembers the error.
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) ok = false;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace pixport
