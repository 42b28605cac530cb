// The checks of the options that shape the picture and the output: the frames of a sheet, the
// C source output and the geometry options. check_command_line runs them with the others.
#include <string_view>

#include "cli/command_check.h"
#include "cli/options.h"
#include "core/console_lines.h"
#include "frames/frames.h"
#include "output/c_source.h"
#include "tiles/tile_map.h"

namespace pixport {

namespace {

Failure refusal(FailureKind kind, std::string name, std::string detail) {
    Failure f = failure_of(kind, std::move(name));
    f.detail = std::move(detail);
    return f;
}

}  // namespace

// --frames: a value that reads as a frame size, a job with a picture to cut, and with tiles
// frames of whole tiles. None when the command line has no --frames.
Failure check_frames(const CommandLine& cmd) {
    if (cmd.frames_text.empty()) return {};
    const RunSettings& s = cmd.settings;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Failure f = parse_frames_value(cmd.frames_text, width, height);
    if (f.failed()) return f;
    if (s.pixel_mode == PixelMode::raw && !s.raw32_mode) {
        return failure_of(FailureKind::frames_of_raw_bytes, cmd.input_name);
    }
    if (tile_output_selected(s) && (width % 8 != 0 || height % 8 != 0)) {
        f.kind = FailureKind::frames_not_tile_sized;
        f.numbers[0] = width;
        f.numbers[1] = height;
    }
    return f;
}

// --c-source with what leaves it no sense: a hex listing, an upload or a frame file (which
// write no binary OUTPUT to hold as C), or a NAME the arrays cannot take.
Failure check_c_source(int argc, const char* const* argv, const CommandLine& cmd) {
    if (!cmd.c_source) return {};
    const RunSettings& s = cmd.settings;
    // The option as written, leftmost first: the one that counts.
    const auto written = [&](auto matches) {
        for (int i = 3; i < argc; ++i) {
            const OptionRow* row = find_option(argv[i]);
            if (row != nullptr && matches(*row)) return std::string(argv[i]);
        }
        return std::string();
    };
    if (s.output_form == OutputForm::hex_text) {
        return refusal(FailureKind::c_source_with, "-t", kDetailCSourceWithListing);
    }
    if (!cmd.frame_name.empty()) {
        return refusal(FailureKind::c_source_with, "--frame=" + cmd.frame_name,
                       kDetailCSourceWithFrame);
    }
    if (s.open_port) {
        const std::string port =
            written([](const OptionRow& r) { return (r.sets & kSetsOpenPort) != 0; });
        return refusal(FailureKind::c_source_with, port, kDetailCSourceWithUpload);
    }
    const std::string fault = c_name_fault(cmd.c_source_name);
    if (!cmd.c_source_name.empty() && !fault.empty()) {
        return refusal(FailureKind::c_source_bad_name, cmd.c_source_name,
                       fault + ": write a name such as --c-source=" +
                           c_name_from_output(cmd.c_source_name + ".h"));
    }
    return {};
}

// The geometry options read into the command line; a value that is no geometry, two size
// forms, and geometry on a job that reads no picture are refused.
bool check_geometry_options(CommandLine& cmd, std::FILE* out, std::FILE* err) {
    Failure failure = read_geometry_options(cmd.geometry_text, cmd.geometry);
    const RunSettings& s = cmd.settings;
    const bool image_work = s.pixel_mode != PixelMode::raw || s.raw32_mode;
    if (!failure.failed() && cmd.geometry.any() && !image_work) {
        failure = failure_of(
            FailureKind::geometry_without_image,
            cmd.geometry.crop ? "--crop=" + cmd.geometry.crop_text : cmd.geometry.size_text);
    }
    print_failure(out, err, failure);
    if (!failure.failed() && cmd.geometry.form == SizeForm::none &&
        !cmd.geometry_text.filter.empty()) {
        std::fprintf(err, kLineFilterUnused, cmd.geometry_text.filter.c_str());
    }
    return !failure.failed();
}

}  // namespace pixport
