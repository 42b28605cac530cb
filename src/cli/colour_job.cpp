/*
 * Reads the colour options and loads a --palette file before the job, and prints the colour
 * stage's outcome after it. prepare_colour_options first reads the option text into the settings.
 * Only if that succeeds and a palette is named does it load the file and check its colours.
 * fixed_palette records whether both steps passed, and whichever failure stopped it is printed
 * once. load_palette_file opens and bounds the file, reads it whole, closes it, then parses. It
 * reports cant_load with a reason or error code, or not_a_palette_file with the reader's reason.
 */
#include "cli/colour_job.h"

#include <new>
#include <string>
#include <vector>

#include "core/console_lines.h"
#include "core/failure.h"
#include "core/input_file.h"

namespace pixport {

namespace {

// A palette file is read whole; no palette form comes near this.
constexpr std::uintmax_t kLargestPaletteFile = std::uintmax_t{1} << 28;

// The palette file's bytes, then its colours.
Failure load_palette_file(const std::string& name, PaletteColours& palette) {
    std::uintmax_t size = 0;
    long error = 0;
    // A folder and a non-regular file get reason text; any other open error is passed on as its
    // code.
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
    // Each way the bytes may not arrive has its reason line.
    Failure failure = failure_of(FailureKind::cant_load, name);
    std::vector<std::uint8_t> bytes;
    // The cap is 1 << 28 = 268,435,456 bytes. It is checked before resize, so an oversized file
    // never triggers an allocation.
    if (size > kLargestPaletteFile) {
        failure.reason = std::to_string(size) +
                         " bytes, larger than any palette file: pixport reads palette files of "
                         "at most 256 MiB";
    } else {
        try {
            // The cast cannot truncate because size is at most 2^28. A bad_alloc becomes a reason
            // line instead of propagating.
            bytes.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            failure.reason = "not enough memory to read its " + std::to_string(size) + " bytes";
        }
    }
    // An empty file skips the read and goes to read_palette_file as zero bytes. A short read
    // without an error code means the file shrank after open_input measured it.
    if (failure.reason.empty() && size != 0 &&
        read_input(f, bytes.data(), bytes.size(), error) != bytes.size()) {
        if (error != 0) {
            failure.code = error;
        } else {
            failure.reason = "the file became shorter while it was read";
        }
    }
    // The file is closed on every path after opening, before any parsing.
    std::fclose(f);
    if (!failure.reason.empty() || failure.code != 0) return failure;
    // A parse refusal gets its own kind, with the reason filled in by read_palette_file.
    failure = failure_of(FailureKind::not_a_palette_file, name);
    if (!read_palette_file(bytes, palette, failure.reason)) return failure;
    return {};
}

}  // namespace

ColourOptionText colour_option_text(const CommandLine& cmd) {
    return {cmd.colours_text, cmd.transparent_text, cmd.palette_name, cmd.dither_strength_text};
}

bool prepare_colour_options(CommandLine& cmd, PaletteColours& palette, std::FILE* out,
                            std::FILE* err) {
    RunSettings& s = cmd.settings;
    Failure failure = read_colour_options(colour_option_text(cmd), s);
    if (!failure.failed() && !cmd.palette_name.empty()) {
        failure = load_palette_file(cmd.palette_name, palette);
        if (!failure.failed()) failure = check_palette_colours(s, palette, cmd.palette_name);
        // This is set only when a palette is named; otherwise fixed_palette keeps its earlier
        // value.
        s.fixed_palette = !failure.failed();
    }
    print_failure(out, err, failure);
    return !failure.failed();
}

void print_colour_outcome(const ColourOutcome& outcome, const CommandLine& cmd, std::FILE* out,
                          std::FILE* err) {
    // One hidden pixel prints "pixel", any other count prints "pixels".
    if (outcome.hidden_transparent != 0) {
        std::fprintf(err, kLineHiddenColours, cmd.input_name.c_str(),
                     static_cast<unsigned long long>(outcome.hidden_transparent),
                     outcome.hidden_transparent == 1 ? "pixel" : "pixels",
                     outcome.hidden_take_entries ? ", and take palette entries" : "",
                     outcome.hidden_indices ? "index" : "value");
    }
    if (outcome.mapped) {
        std::fprintf(out, kLinePaletteMapped, cmd.palette_name.c_str(), outcome.palette_colours,
                     static_cast<unsigned long long>(outcome.inexact_pixels));
    }
    if (outcome.padding_pixels != 0) {
        std::fprintf(err, kLinePaddingEntries, outcome.padding_first, cmd.palette_name.c_str(),
                     static_cast<unsigned long long>(outcome.padding_pixels));
    }
    if (outcome.reduced) {
        std::fprintf(out, kLineReduced, outcome.distinct_colours, outcome.entries_used);
    }
    if (outcome.dither_unused) std::fputs(kLineDitherUnused, err);
}

}  // namespace pixport
