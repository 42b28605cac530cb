#include "cli/run_report.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_tee.h"
#include "cli/input_file.h"
#include "cli/job.h"
#include "cli/sha256.h"
#include "core/console_lines.h"
#include "image/readers.h"
#include "output/output_file.h"
#include "output/palette_output.h"
#include "output/tile_files.h"
#include "tiles/tile_map.h"

namespace pixport {

namespace {

// The SHA-256 of a regular file as lowercase hex, and its size; false for anything else.
bool file_digest(const std::string& name, std::string& hex, std::uint64_t& size) {
    std::uintmax_t measured = 0;
    long error = 0;
    std::FILE* f = open_input(name, measured, error);
    if (f == nullptr) return false;
    Sha256 sha;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        ok = ok && sha.update(chunk.data(), n);
        total += n;
    }
    ok = ok && std::ferror(f) == 0;
    std::fclose(f);
    std::array<std::uint8_t, 32> digest{};
    if (!ok || !sha.finish(digest)) return false;
    hex.clear();
    for (const std::uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    size = total;
    return true;
}

}  // namespace

void note_input(RunReport* report, const RunSettings& s, const ImageBuffer& buf) {
    if (report == nullptr) return;
    report->input_loaded = true;
    report->input_size = buf.loaded;
    if (s.pixel_mode == PixelMode::raw && !s.raw32_mode) {
        report->input_kind = "raw";
        return;
    }
    // What the header says, as the reader the first bytes pick describes it.
    const std::span<const std::uint8_t> file(buf.data, buf.loaded);
    if (const ImageReader* reader = image_reader_for(file)) {
        const ImageFacts facts = reader->describe(file);
        report->input_kind = facts.kind;
        report->colour_type = facts.colour_type;
        report->bit_depth = facts.bit_depth;
    }
}

void note_payload(RunReport* report, const ImageResult& image) {
    if (report == nullptr) return;
    // The input's size: a sheet's, not its frames' stack.
    const SheetFrames& frames = image.frames;
    report->width = frames.count != 0 ? frames.sheet_width : image.picture.width;
    report->height = frames.count != 0 ? frames.sheet_height : image.picture.height;
    report->payload_length = image.len;
    report->frames = frames.count;
    report->frames_left_out = frames.left_out;
    report->frame_width = frames.width;
    report->frame_height = frames.height;
    switch (image.layout) {
        case PixelLayout::raw: report->pixel_layout = "raw"; break;
        case PixelLayout::nibbles: report->pixel_layout = "indices4"; break;
        case PixelLayout::indices8: report->pixel_layout = "indices8"; break;
        case PixelLayout::rgb332: report->pixel_layout = "rgb332"; break;
        case PixelLayout::rgb565: report->pixel_layout = "rgb565"; break;
        case PixelLayout::bgrx32:
        case PixelLayout::bgra32: report->pixel_layout = "raw32"; break;
        case PixelLayout::stored: report->pixel_layout = "stored"; break;
        case PixelLayout::colour: break;  // the colour stage always turns it into indices
    }
    report->colours_before = image.colours_before;
    report->colours_after = image.colours_after;
}

void note_tiles(RunReport* report, const TileWork& work, const Picture& picture) {
    if (report == nullptr) return;
    report->tiles = true;
    report->tiles_distinct = work.set.tile_count;
    if (work.output == TileOutput::map_128) {
        report->tiles_total =
            std::int64_t{picture.width / kTileWidth} * (picture.height / kTileHeight);
        report->map_entries = static_cast<std::int64_t>(kMap128Entries);
    } else {
        report->tiles_total = std::int64_t{work.map.map_width} * work.map.map_height;
        report->map_entries = report->tiles_total;
    }
}

void note_tile_refusal(RunReport* report, const RunSettings& s, const Failure& failure) {
    if (report == nullptr) return;
    const std::int64_t* v = failure.numbers;
    switch (failure.kind) {
        case FailureKind::too_many_tiles:  // every tile stored: refused from the grid's size
            report->tiles_total = v[0];
            report->tiles_distinct = -1;
            break;
        case FailureKind::too_many_distinct_tiles:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = v[0];
            break;
        case FailureKind::too_many_distinct_tiles_uncounted:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = -1;
            break;
        default: return;
    }
    report->tiles = true;
    report->map_entries = s.tile_form == TileForm::map_128
                              ? static_cast<std::int64_t>(kMap128Entries)
                              : report->tiles_total;
}

void note_palette(RunReport* report, const ImageResult& image, bool written) {
    // The palette file holds the whole colour table.
    if (report != nullptr && written && image.palette_file) report->palette_entries = 256;
}

void note_port(RunReport* report, const RunSettings& s, const std::string& frame_name,
               bool opened) {
    if (report == nullptr || s.open_port == 0) return;
    report->upload_asked = true;
    report->port = !s.port_path.empty() ? s.port_path : "COM" + std::to_string(s.port_number);
    report->baud_rate = s.baud_rate;
    report->port_open = opened;
    if (!frame_name.empty()) {
        report->port_not_used = "--frame: the frame was written to a file instead";
    } else if (!opened) {
        report->port_not_used = "the port could not be opened";
    }
}

void note_upload(RunReport* report, const UploadProgress& progress, bool complete) {
    if (report == nullptr) return;
    report->upload_started = progress.started;
    report->upload_complete = complete;
    report->bytes_sent = progress.bytes_sent;
    report->seconds = progress.seconds;
    if (!progress.started) report->port_not_used = "the upload was not started (no key press)";
}

namespace {

// The summary is written also when the job fails, so it may name no file the job reads or
// writes: false with the failure when it names the input, OUTPUT or a file beside it (the
// palette file and the map file, whether or not the job comes to write them), the preview or
// the frame file.
bool summary_name_is_free(const CommandLine& cmd, const std::string& json_name, Failure& failure) {
    const RunSettings& s = cmd.settings;
    std::vector<std::pair<JobRole, std::string>> roles{{JobRole::input, cmd.input_name},
                                                       {JobRole::output, cmd.output_name}};
    roles.emplace_back(JobRole::palette_file, palette_file_name(s, cmd.output_name));
    if (tile_output_selected(s) && s.tile_form != TileForm::map_128) {
        const std::string map = map_file_name(cmd.output_name);
        if (!map.empty()) {
            roles.emplace_back(JobRole::map_file, map);
            roles.emplace_back(JobRole::palette_file, palette_file_name(s, map));
        }
    }
    if (!cmd.palette_name.empty()) roles.emplace_back(JobRole::palette_source, cmd.palette_name);
    if (!cmd.preview_name.empty()) roles.emplace_back(JobRole::preview, cmd.preview_name);
    if (!cmd.frame_name.empty()) roles.emplace_back(JobRole::frame_file, cmd.frame_name);
    const std::string summary = output_target(json_name).identity;
    for (const auto& [role, name] : roles) {
        if (name != json_name && output_target(name).identity != summary) continue;
        failure = failure_of(FailureKind::same_file_twice, json_name);
        failure.numbers[0] = static_cast<std::int64_t>(JobRole::summary);
        failure.numbers[1] = static_cast<std::int64_t>(role);
        failure.detail = name;
        return false;
    }
    return true;
}

}  // namespace

int run_job_with_summary(int argc, const char* const* argv, JobIo& io,
                         const std::string& json_name) {
    RunReport report;
    JobIo job_io = io;
    job_io.report = &report;
    if (json_name.empty()) return run_job(argc, argv, job_io);
    {
        // Refused before the job, since the summary would follow even a failed one.
        CommandLine cmd;
        parse_command_line(argc, argv, cmd);
        Failure clash;
        if (!summary_name_is_free(cmd, json_name, clash)) {
            print_failure(io.out, io.err, clash);
            std::fflush(io.out);
            return kExitFailed;
        }
    }

    ConsoleTee out;
    ConsoleTee err;
    if (out.open(io.out)) job_io.out = out.stream();
    if (err.open(io.err)) job_io.err = err.stream();
    int status = run_job(argc, argv, job_io);
    if (!out.close() && status == kExitOk) status = kExitFailed;
    err.close();

    CommandLine cmd;
    parse_command_line(argc, argv, cmd);
    RunSummary run;
    run.command_line = {argv, static_cast<std::size_t>(argc)};
    run.exit_status = status;
    run.console = out.text();
    run.warnings = err.text();
    run.input_name = cmd.input_name;
    run.report = &report;
    for (const WrittenFile& f : written_files()) {
        SummaryFile file{f.name, f.size, {}};
        if (f.whole) file_digest(f.name, file.sha256, file.size);  // else no digest
        run.files.push_back(std::move(file));
    }
    Failure failure;
    if (!write_run_summary(json_name, run, failure)) {
        print_failure(io.out, io.err, failure);
        std::fflush(io.out);
        return kExitFailed;
    }
    return status;
}

}  // namespace pixport
