#include "cli/colour_job.h"

#include <new>
#include <vector>

#include "cli/input_file.h"
#include "core/console_lines.h"
#include "core/failure.h"

namespace pixport {

namespace {

// A palette file is read whole; no palette form comes near this.
constexpr std::uintmax_t kLargestPaletteFile = std::uintmax_t{1} << 28;

// The palette file's bytes, then its colours.
Failure load_palette_file(const std::string& name, PaletteColours& palette) {
    std::uintmax_t size = 0;
    long error = 0;
    std::FILE* f = open_input(name, size, error);
    if (f == nullptr) {
        Failure failure = failure_of(FailureKind::cant_load, name);
        if (error == kIsFolder) {
            failure.reason = "a folder, not a file";
        } else if (error == kNotRegularFile) {
            failure.reason = "not a regular file";
        } else {
            failure.code = error;
        }
        return failure;
    }
    std::vector<std::uint8_t> bytes;
    bool read = size <= kLargestPaletteFile;
    if (read) {
        try {
            bytes.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            read = false;
        }
    }
    if (read && size != 0) read = read_input(f, bytes.data(), bytes.size(), error) == bytes.size();
    std::fclose(f);
    if (!read) return failure_of(FailureKind::cant_load, name, error);
    Failure failure = failure_of(FailureKind::not_a_palette_file, name);
    if (!read_palette_file(bytes, palette, failure.reason)) return failure;
    return {};
}

}  // namespace

ColourOptionText colour_option_text(const CommandLine& cmd) {
    return {cmd.colours_text, cmd.transparent_text, cmd.palette_name};
}

bool prepare_colour_options(CommandLine& cmd, PaletteColours& palette, std::FILE* out,
                            std::FILE* err) {
    RunSettings& s = cmd.settings;
    Failure failure = read_colour_options(colour_option_text(cmd), s);
    if (!failure.failed() && !cmd.palette_name.empty()) {
        failure = load_palette_file(cmd.palette_name, palette);
        if (!failure.failed()) failure = check_palette_colours(s, palette, cmd.palette_name);
        s.fixed_palette = !failure.failed();
    }
    print_failure(out, err, failure);
    return !failure.failed();
}

void print_colour_outcome(const ColourOutcome& outcome, const std::string& palette_name,
                          std::FILE* out, std::FILE* err) {
    if (outcome.mapped) {
        std::fprintf(out, kLinePaletteMapped, palette_name.c_str(), outcome.palette_colours,
                     static_cast<unsigned long long>(outcome.inexact_pixels));
    }
    if (outcome.reduced) {
        std::fprintf(out, kLineReduced, outcome.distinct_colours, outcome.entries_used);
    }
    if (outcome.dither_unused) std::fputs(kLineDitherUnused, err);
}

}  // namespace pixport
