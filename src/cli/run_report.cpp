#include "cli/run_report.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/job.h"
#include "core/console_lines.h"
#include "output/console_tee.h"
#include "output/palette_output.h"
#include "output/run_notes.h"
#include "output/tile_files.h"
#include "tiles/tile_map.h"

namespace pixport {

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
