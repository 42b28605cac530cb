// A failure as a stage hands it to the driver, which prints it: which console line reports it,
// what that line shows, and what goes on the reason line after it on standard error (the
// system's error code and a remedy, or the tool's own words). A stage that fails prints nothing
// of its failure itself; core/console_lines.h holds the words of every line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace pixport {

// Error codes of the tool's own, for failures the system has no code for. They lie below 0,
// apart from every code a system reports and apart from each other.
inline constexpr long kNotRegularFile = -1;  // a device or a pipe, which has no size to load
inline constexpr long kIsFolder = -2;        // a folder where a file was named
inline constexpr long kStalled = -3;         // a port write that made no progress for too long

// The console line a failure is reported by; core/console_lines.cpp gives each its words.
enum class FailureKind {
    none,
    // The load and the payload window (the driver's own).
    cant_load,               // "Can't Load '<name>'"
    load_too_large,          // "Can't Load '<name>': larger than ..."; numbers[0]: the capacity
    window_does_not_fit,     // numbers: skip, chop, the input's size
    payload_outside_buffer,  // numbers: the payload's offset and length
    tile_memory,             // no memory for the tile set
    // The image readers and the conversion; `detail` names the format read ("BMP").
    not_an_image,
    unsupported_image,
    truncated_image,
    bad_png,  // `detail`: what the decoder found wrong, when known
    unsupported_png,
    too_large_png,
    too_many_colours_png,
    bad_jpeg,  // `detail`: what is wrong, as for bad_png
    unsupported_jpeg,
    too_large_jpeg,
    bad_gif,
    too_large_gif,
    index_above_15,  // -b4 on an index 4 bits cannot hold; numbers: x, y, the index
    // The job's sanity checks: `detail` says why, and what to write instead.
    tile_picture,  // a tile job whose picture is not 8-bit indices
    // The command line as typed; `name` the argument, `detail` what to write instead.
    output_is_option,      // OUTPUT is an option, or begins with "--"
    output_is_input,       // OUTPUT names the image INPUT, which the job would replace
    option_without_value,  // a long option without its value, or with an empty one
    baud_not_decimal,      // -bd with characters that are no decimal digits, for a port
    port_without_name,     // -p without a path, and no other option names a port
    c_source_with,         // --c-source with `name`, an option that leaves it no sense
    c_source_bad_name,     // --c-source=<name> that the arrays cannot take
    // The colour options and the colour stage. `name` is the option's value as written (the
    // palette file's name for the palette lines); `detail` what the line names after it.
    colours_out_of_range,          // "Bad --colors=<name>: ..."
    colours_over_b4,               // "Bad --colors=<name>: -b4 ..."
    palette_with_colours,          // --palette and --colors together
    index_option_not_indices,      // `name`: the option; `detail`: what the job writes instead
    transparent_not_hex,           // "Bad --transparent=<name>: ..."
    dither_strength_out_of_range,  // "Bad --dither-strength=<name>: ..."
    transparent_out_of_range,      // `detail`: what the values are; numbers[0]: the largest
    transparent_not_applicable,    // `detail`: what the job's pixels are
    transparent_with_raw32,
    not_a_palette_file,  // the reason on the reason line
    palette_over_b4,     // numbers[0]: the palette's colours
    // --transparent names the one entry of the palette file (numbers[0]: its value).
    palette_only_transparent,
    // --transparent names an index opaque pixels of a picture that keeps its indices have;
    // `name`: the input, `detail`: the value as written; numbers: those pixels, an index no
    // opaque pixel has (-1: none), the --colors value that numbers the colours anew.
    transparent_index_in_use,
    colour_memory,  // numbers: width, height
    // The geometry options and the crop and resize stage. `name`: the option as written
    // ("--fit=0x240"), or the input for the lines that name the picture.
    geometry_value,          // `detail`: what the value must be
    geometry_two_sizes,      // `detail`: the other size option as written
    geometry_without_image,  // the job reads no picture (a raw job, or a tile job's -m8)
    crop_outside_picture,    // `detail`: the --crop value; numbers: the picture's width, height
    smooth_on_indices,       // --filter=smooth on a palette picture whose output keeps its
                             // indices; numbers[0]: their bits (8 or 4)
    resize_memory,           // numbers: width, height, bytes needed, bytes free (0, 0: no memory)
    // The tile stage; numbers as each line shows them.
    tile_grid_over_map_128,  // columns, rows
    output_name_too_short,
    output_name_ends_in_folder,
    tile_grid_over_map_file,            // columns, rows, the map's entries
    too_many_tiles,                     // tiles, columns, rows, the set's capacity
    too_many_distinct_tiles,            // distinct tiles, columns, rows, the set's capacity
    too_many_distinct_tiles_uncounted,  // the set's capacity, columns, rows
    tiles_outside_buffer,               // offset, width, height
    tile_grid_over_map,                 // columns, rows
    // The frames of a sheet (--frames); numbers as each line shows them, `name` the input.
    frames_value,               // "Bad --frames=<name>: ..."
    frames_of_raw_bytes,        // --frames on a job that takes INPUT's bytes raw
    frames_not_tile_sized,      // with a tile output; numbers: the frame's width, height
    frame_larger_than_picture,  // frame width, height, picture width, height
    sheet_not_multiple,         // sheet width, height, frame width, height
    frames_odd_width_b4,        // frame width, height
    frames_of_stored_pixels,    // pixels kept as the file stores them
    frames_memory,              // the band's width, height
    // Files.
    cant_save,      // "Can't Save '<name>'"
    cant_make_map,  // "Error creating <name>"
    // Two files of one job that are one file: `name` the later one; numbers[0] its JobRole,
    // numbers[1] the role of the earlier one, whose name is `detail`.
    same_file_twice,
    map_name_from_device,  // OUTPUT is a device or a descriptor and cannot name the map file
    // A file the job writes that --watch watches, as same_file_twice gives it.
    writes_watched_file,
    // The port and the upload; `name` is the port as the user named it.
    port_not_opened,
    port_state_not_read,  // the line's settings could not be read; numbers[0]: the code shown
    port_state_not_set,   // the line's settings could not be set; numbers[0]: the code shown
    port_write,
    upload_cancelled,
    no_terminal,
    terminal_closed,
};

// The roles of the files of one job, as the same_file_twice line names them.
// palette_source: the file of --palette, which the job reads.
enum class JobRole {
    input,
    output,
    map_file,
    palette_file,
    preview,
    frame_file,
    summary,
    palette_source
};

struct Failure {
    FailureKind kind = FailureKind::none;
    std::string name;              // the file or port the line names
    std::string detail;            // words the line carries after the name, when it has any
    std::int64_t numbers[4] = {};  // numbers the line shows, in its order
    // The reason line: the system's words for `code` followed by "; <remedy>", or, when the
    // system gave no code, `reason`; none when both are empty.
    long code = 0;
    std::string remedy;
    std::string reason;

    bool failed() const { return kind != FailureKind::none; }
};

// The failure of `kind` naming `name`, with the system's `code` (0 when it gave none).
inline Failure failure_of(FailureKind kind, std::string name, long code = 0) {
    Failure f;
    f.kind = kind;
    f.name = std::move(name);
    f.code = code;
    return f;
}

// The failure of `kind` whose line shows the numbers `a` to `d`, in that order.
inline Failure failure_with_numbers(FailureKind kind, std::int64_t a, std::int64_t b,
                                    std::int64_t c = 0, std::int64_t d = 0) {
    Failure f;
    f.kind = kind;
    f.numbers[0] = a;
    f.numbers[1] = b;
    f.numbers[2] = c;
    f.numbers[3] = d;
    return f;
}

}  // namespace pixport
