/*
 * Turns a Failure into the one line the tool prints for it, then prints that line with at most one
 * reason under it. failure_line picks the wording by f.kind and fills it from f.name, f.detail and
 * f.numbers, whose meaning each case fixes. print_failure writes the line and then either the
 * system reason for f.code or the text in f.reason.
 */
#include "core/console_lines.h"

#include <algorithm>
#include <cinttypes>

#include "core/failure_reason.h"

namespace pixport {

namespace {

// "<prefix> '<name>'" and ": <detail>" when there is one, as the image refusals read.
std::string quoted(const char* prefix, const Failure& f) {
    std::string line = std::string(prefix) + " '" + f.name + "'";
    if (!f.detail.empty()) line += ": " + f.detail;
    return line;
}

// Narrows a number for a %d conversion; a value outside int's range does not print as itself.
int as_int(std::int64_t v) { return static_cast<int>(v); }

// Gives the words for a JobRole carried in a failure's numbers. A number that matches no role
// reads as "file".
const char* role_words(std::int64_t role) {
    switch (static_cast<JobRole>(role)) {
        case JobRole::input: return "input";
        case JobRole::output: return "output";
        case JobRole::map_file: return "map file";
        case JobRole::palette_file: return "palette file";
        case JobRole::preview: return "preview";
        case JobRole::frame_file: return "frame file";
        case JobRole::summary: return "summary";
        case JobRole::palette_source: return "--palette file";
    }
    return "file";
}
// Narrows a number for %x and %X, keeping it modulo 2 to the power of unsigned's width. With a
// 32-bit unsigned, -1 prints as FFFFFFFF.
unsigned as_hex(std::int64_t v) { return static_cast<unsigned>(v); }

}  // namespace

std::string failure_line(const Failure& f) {
    // Lines of numbers only are formatted here; a name is joined as it stands, whatever its
    // length.
    char n[256] = {};
    const std::int64_t* v = f.numbers;
    switch (f.kind) {
        case FailureKind::none: return {};
        case FailureKind::cant_load: return "Can't Load '" + f.name + "'";
        case FailureKind::load_too_large:
            // Exactly 0x40000000 bytes, 1 GiB, reads in words; any other limit is given in decimal
            // bytes. For example, 1048576 gives "larger than 1048576 bytes".
            if (v[0] == 0x40000000) return "Can't Load '" + f.name + "': larger than 1 GiB";
            std::snprintf(n, sizeof n, "%" PRId64, v[0]);
            return "Can't Load '" + f.name + "': larger than " + n + " bytes";
        case FailureKind::window_does_not_fit:
            // Values print as eight hex digits, zero-padded. Skp 0x10, Chp 0x20 and len 0x28 print
            // as "Skp=00000010 + Chp=00000020 > len=00000028".
            std::snprintf(n, sizeof n, "Window does not fit: Skp=%08x + Chp=%08x > len=%08x",
                          as_hex(v[0]), as_hex(v[1]), as_hex(v[2]));
            return n;
        case FailureKind::payload_outside_buffer:
            // v[0] is the skip and v[1] the new length, in the same eight-digit form.
            std::snprintf(n, sizeof n, "Payload outside the buffer: Skp=%08x newlen=%08x",
                          as_hex(v[0]), as_hex(v[1]));
            return n;
        case FailureKind::tile_memory: return "Out of memory for the tile set";
        // Image work reads the formats the tool knows, told apart by the first bytes.
        case FailureKind::not_an_image: return "Not a BMP, PNG, JPEG or GIF '" + f.name + "'";
        // detail is the format's name, so a BMP reads "Unsupported BMP 'a.bmp'"; Truncated works
        // the same way.
        case FailureKind::unsupported_image: return "Unsupported " + f.detail + " '" + f.name + "'";
        case FailureKind::truncated_image: return "Truncated " + f.detail + " '" + f.name + "'";
        case FailureKind::bad_png: return quoted("Bad PNG", f);
        case FailureKind::unsupported_png: return quoted("Unsupported PNG", f);
        case FailureKind::too_large_png: return quoted("Too large PNG", f);
        case FailureKind::too_many_colours_png: return quoted("Too many colours in PNG", f);
        case FailureKind::bad_jpeg: return quoted("Bad JPEG", f);
        case FailureKind::unsupported_jpeg: return quoted("Unsupported JPEG", f);
        case FailureKind::too_large_jpeg: return quoted("Too large JPEG", f);
        case FailureKind::bad_gif: return quoted("Bad GIF", f);
        case FailureKind::too_large_gif: return quoted("Too large GIF", f);
        // v[0] and v[1] are the column and row, and v[2] is the index. The text opens with the
        // quote that closes the name, which is joined outside the buffer and so is never cut. For
        // 'a.png' with x=3, y=7 and index 20, it reads "Index above 15 in 'a.png' at x=3, y=7: 20,
        // and -b4 ...".
        case FailureKind::index_above_15:
            std::snprintf(n, sizeof n,
                          "' at x=%d, y=%d: %d, and -b4 packs indices 0 to 15: add --colors=16 "
                          "to reduce the picture to 16 colours, or write -b8 for 8-bit indices",
                          as_int(v[0]), as_int(v[1]), as_int(v[2]));
            return "Index above 15 in '" + f.name + n;
        // detail finishes the sentence after "and".
        case FailureKind::tile_picture: return "Tiles need 8-bit indices, and " + f.detail;
        case FailureKind::output_is_option:
            // detail is the command line to write instead.
            return "OUTPUT '" + f.name +
                   "' is written as an option, but INPUT and OUTPUT come first, then the options: "
                   "write " +
                   f.detail;
        case FailureKind::output_is_input:
            return "OUTPUT '" + f.name + "' is the image INPUT '" + f.detail +
                   "', which the job's data would replace: name another OUTPUT";
        case FailureKind::option_without_value:
            return "Option " + f.name + " needs a value after its '=': write " + f.detail;
        case FailureKind::baud_not_decimal:
            return "Bad baud rate " + f.name +
                   ": the rate is decimal digits only: write it as such, for example -bd115200";
        case FailureKind::port_without_name:
            return "-p names no serial device: write its path after -p, for example "
                   "-p/dev/ttyUSB0 (pixport --list-ports lists the ports)";
        case FailureKind::c_source_with: return "--c-source with " + f.name + ": " + f.detail;
        case FailureKind::c_source_bad_name: return "Bad --c-source=" + f.name + ": " + f.detail;
        case FailureKind::colours_out_of_range:
            return "Bad --colors=" + f.name + ": a number of colours from 2 to 256";
        case FailureKind::colours_over_b4:
            return "Bad --colors=" + f.name + ": -b4 numbers at most 16 colours";
        case FailureKind::palette_with_colours:
            return "--palette and --colors together: the palette file gives the colours; write "
                   "one of them";
        case FailureKind::index_option_not_indices:
            return f.name + " applies to -b8 and -b4, not to " + f.detail;
        case FailureKind::dither_strength_out_of_range:
            return "Bad --dither-strength=" + f.name + ": a percentage from 0 to 100";
        case FailureKind::transparent_not_hex:
            return "Bad --transparent=" + f.name + ": a hexadecimal value";
        case FailureKind::transparent_out_of_range:
            // The limit goes last, in hex. With v[0] 0xFFFF, the line reads "Bad
            // --transparent=<name>: <detail> go up to FFFF".
            std::snprintf(n, sizeof n, " go up to %X", as_hex(v[0]));
            return "Bad --transparent=" + f.name + ": " + f.detail + n;
        case FailureKind::transparent_not_applicable:
            return "--transparent applies to -b8, -b4, -332 and RGB565 pictures, not to " +
                   f.detail;
        case FailureKind::transparent_with_raw32:
            return "--transparent with -B32: -B32 keeps each pixel's alpha already";
        case FailureKind::not_a_palette_file: return "Not a palette file '" + f.name + "'";
        case FailureKind::palette_over_b4:
            // v[0] is the palette's count of colours.
            std::snprintf(n, sizeof n, ": %d, -b4 numbers at most 16", as_int(v[0]));
            return "Too many colours in palette '" + f.name + "'" + n;
        case FailureKind::palette_only_transparent:
            // v[0] is the --transparent value, printed in hex.
            std::snprintf(n, sizeof n,
                          "' has one colour, and --transparent=%X takes its index, so the opaque "
                          "pixels would have no entry: write --transparent=1 to give the "
                          "transparent pixels the index after it",
                          as_hex(v[0]));
            return "Palette '" + f.name + n;
        case FailureKind::transparent_index_in_use: {
            // n is filled three times, and each text is appended to line before the next snprintf
            // overwrites it. v[0] counts the opaque pixels; the word is singular only for 1.
            std::snprintf(n, sizeof n,
                          "' (%" PRId64 " %s), and the picture keeps its indices: ", v[0],
                          v[0] == 1 ? "pixel" : "pixels");
            std::string line =
                "--transparent=" + f.detail + " is the index of an opaque colour of '" + f.name + n;
            // v[1] is a free index to suggest, or negative when there is none, and then the line
            // offers only --colors=v[2]. For example, {1, -1, 17} ends "(1 pixel), and the picture
            // keeps its indices: add --colors=17 to number its colours anew around it".
            if (v[1] >= 0) {
                std::snprintf(n, sizeof n,
                              "write --transparent=%X, an index no opaque pixel has, or ",
                              as_hex(v[1]));
                line += n;
            }
            std::snprintf(n, sizeof n, "add --colors=%d to number its colours anew around it",
                          as_int(v[2]));
            return line + n;
        }
        case FailureKind::colour_memory:
            // v[0] and v[1] are the picture's width and height.
            std::snprintf(n, sizeof n, "Out of memory for the colour stage: %d x %d pixels",
                          as_int(v[0]), as_int(v[1]));
            return n;
        case FailureKind::geometry_value: return "Bad " + f.name + ": " + f.detail;
        case FailureKind::geometry_two_sizes:
            return f.name + " and " + f.detail +
                   " together: the picture gets one size; write one of them";
        case FailureKind::geometry_without_image:
            return f.name +
                   " changes a picture, and this job reads INPUT as raw bytes: name an image "
                   "INPUT (.png, .bmp, .jpg, .gif), or add a pixel mode such as -b24";
        case FailureKind::crop_outside_picture:
            // v[0] and v[1] are the picture's size, and detail is the --crop text as given.
            std::snprintf(n, sizeof n, "', which is %dx%d pixels", as_int(v[0]), as_int(v[1]));
            return "Bad --crop=" + f.detail + ": the area reaches past the picture '" + f.name + n;
        case FailureKind::smooth_on_indices:
            // v[0] is the bit depth of the indices the job writes.
            std::snprintf(
                n, sizeof n,
                "' is a palette picture and this job writes its %d-bit indices, which "
                "cannot be averaged: write colours (-b24, -B32 or -b8 -332), or leave out "
                "--filter=smooth to scale it by nearest neighbour",
                as_int(v[0]));
            return "--filter=smooth: '" + f.name + n;
        case FailureKind::resize_memory:
            // A v[2] of 0 means there are no byte counts to give, only the target size v[0] x
            // v[1]. Otherwise v[2] is the bytes needed and v[3] the bytes free.
            if (v[2] == 0) {
                std::snprintf(n, sizeof n, "Out of memory to resize to %dx%d pixels", as_int(v[0]),
                              as_int(v[1]));
                return n;
            }
            std::snprintf(n, sizeof n,
                          "': %dx%d pixels need %" PRId64 " bytes beside the picture, %" PRId64
                          " are free",
                          as_int(v[0]), as_int(v[1]), v[2], v[3]);
            return "Too large to resize '" + f.name + n;
        case FailureKind::tile_grid_over_map_128:
            std::snprintf(n, sizeof n,
                          "Tile grid %dx%d does not fit the 128x128 map (image over 1024 pixels "
                          "a side)",
                          as_int(v[0]), as_int(v[1]));
            return n;
        case FailureKind::output_name_too_short:
            return "Output name '" + f.name + "' is too short to name the map file";
        case FailureKind::output_name_ends_in_folder:
            return "Output name '" + f.name +
                   "' has a folder separator in its last three characters; it cannot name the "
                   "map file";
        case FailureKind::tile_grid_over_map_file:
            // v[0] and v[1] are the grid, and v[2] is the entries the map file can hold.
            std::snprintf(n, sizeof n,
                          "Tile grid %dx%d has more than %" PRId64 " entries for the map file",
                          as_int(v[0]), as_int(v[1]), v[2]);
            return n;
        case FailureKind::too_many_tiles:
            // v[0] is the tile count, v[1] and v[2] the grid, and v[3] the tile set's capacity.
            std::snprintf(n, sizeof n,
                          "Too many tiles: %" PRId64
                          " in a %dx%d grid, the tile set holds %d: add -r1 to store identical "
                          "tiles once, or use a smaller picture",
                          v[0], as_int(v[1]), as_int(v[2]), as_int(v[3]));
            return n;
        case FailureKind::too_many_distinct_tiles:
            std::snprintf(n, sizeof n,
                          "Too many tiles: %" PRId64
                          " distinct in a %dx%d grid, the tile set holds %d: use a smaller "
                          "picture, or one with more tiles alike",
                          v[0], as_int(v[1]), as_int(v[2]), as_int(v[3]));
            return n;
        case FailureKind::too_many_distinct_tiles_uncounted:
            std::snprintf(n, sizeof n,
                          "Too many tiles: more than %d distinct in a %dx%d grid, the tile set "
                          "holds %d: use a smaller picture, or one with more tiles alike",
                          as_int(v[0]), as_int(v[1]), as_int(v[2]), as_int(v[0]));
            return n;
        case FailureKind::tiles_outside_buffer:
            // v[0] is the skip, printed in eight hex digits, and v[1] and v[2] the picture's width
            // and height.
            std::snprintf(n, sizeof n,
                          "Tiles outside the image buffer: Skp=%08x width=%d height=%d",
                          as_hex(v[0]), as_int(v[1]), as_int(v[2]));
            return n;
        case FailureKind::tile_grid_over_map:
            std::snprintf(n, sizeof n, "Tile grid %dx%d does not fit the map", as_int(v[0]),
                          as_int(v[1]));
            return n;
        case FailureKind::frames_value:
            return "Bad --frames=" + f.name +
                   ": a frame's width and height in pixels, from 1, for example --frames=16x16";
        case FailureKind::frames_of_raw_bytes:
            return "--frames cuts a picture, and this job takes INPUT's bytes raw: write -b8, "
                   "-b4, -b24 or -b32, or name a BMP, PNG, JPEG or GIF INPUT";
        case FailureKind::frames_not_tile_sized:
            std::snprintf(n, sizeof n,
                          "--frames=%dx%d with tiles: a frame's width and height must be "
                          "multiples of 8, so that no tile spans two frames",
                          as_int(v[0]), as_int(v[1]));
            return n;
        case FailureKind::frame_larger_than_picture:
            // v[0] and v[1] are the frame and v[2] and v[3] the sheet, printed sheet first.
            std::snprintf(n, sizeof n, "' is %dx%d pixels, smaller than the frame %dx%d",
                          as_int(v[2]), as_int(v[3]), as_int(v[0]), as_int(v[1]));
            return "Sheet '" + f.name + n;
        case FailureKind::sheet_not_multiple:
            // Suggests the largest multiple of the frame that fits, rounding each side down;
            // std::max stops a zero frame side from dividing by zero. A 100x50 sheet with 16x16
            // frames suggests 96x48.
            std::snprintf(n, sizeof n,
                          "' is %dx%d pixels, not a multiple of the frame %dx%d: crop it to "
                          "%dx%d",
                          as_int(v[0]), as_int(v[1]), as_int(v[2]), as_int(v[3]),
                          as_int(v[0] / std::max<std::int64_t>(v[2], 1) * v[2]),
                          as_int(v[1] / std::max<std::int64_t>(v[3], 1) * v[3]));
            return "Sheet '" + f.name + n;
        case FailureKind::frames_odd_width_b4:
            std::snprintf(n, sizeof n,
                          "Frames %dx%d in 4-bit pixels would start mid-byte: -b4 packs two "
                          "pixels a byte, so a frame's width must be even; or write -b8",
                          as_int(v[0]), as_int(v[1]));
            return n;
        case FailureKind::frames_of_stored_pixels:
            return "--frames cuts the device's pixels, and '" + f.name +
                   "' keeps its pixels as the file stores them: write -b8, -b4, -b24 or -b32";
        case FailureKind::frames_memory:
            std::snprintf(n, sizeof n, "Out of memory for the frames: a band of %d x %d pixels",
                          as_int(v[0]), as_int(v[1]));
            return n;
        case FailureKind::cant_save: return "Can't Save '" + f.name + "'";
        case FailureKind::cant_make_map: return "Error creating " + f.name;
        case FailureKind::same_file_twice:
            // v[0] is the role of the file being saved and v[1] that of the file it would
            // overwrite, which detail names; role_words turns each into words.
            return "Can't Save '" + f.name + "': the " + role_words(v[0]) +
                   " would overwrite the " + role_words(v[1]) + " '" + f.detail + "'";
        case FailureKind::writes_watched_file:
            return "Can't Save '" + f.name + "': the " + role_words(v[0]) +
                   " would overwrite the " + role_words(v[1]) + " '" + f.detail +
                   "' that --watch watches, and each run would start the next";
        case FailureKind::map_name_from_device:
            return "Output '" + f.name +
                   "' is a device or a descriptor; it cannot name the map file";
        case FailureKind::port_not_opened: return "Error Opening " + f.name;
        // The words of the Windows calls that read and set a port's line, on every system:
        // scripts written for either build match them.
        case FailureKind::port_state_not_read:
            std::snprintf(n, sizeof n, "GetCommState failed with error %d.", as_int(v[0]));
            return n;
        case FailureKind::port_state_not_set:
            std::snprintf(n, sizeof n, "SetCommState failed with error %d.", as_int(v[0]));
            return n;
        case FailureKind::port_write: return "Error writing to " + f.name;
        case FailureKind::upload_cancelled: return "Upload cancelled";
        case FailureKind::no_terminal: return "No terminal to read a key from";
        case FailureKind::terminal_closed: return "The terminal closed before a key was pressed";
    }
    // Reached only for a kind outside FailureKind's enumerators.
    return {};
}

void print_failure(std::FILE* console, std::FILE* reasons, const Failure& f) {
    if (!f.failed()) return;
    std::fprintf(console, "%s\n", failure_line(f).c_str());
    // A nonzero system code takes precedence, so f.reason is printed only when f.code is 0. Both
    // helpers get f.name, and the system one also gets f.remedy.
    if (f.code != 0) {
        print_system_reason(console, reasons, f.name, f.code, f.remedy);
    } else if (!f.reason.empty()) {
        print_reason(console, reasons, f.name, f.reason);
    }
}

}  // namespace pixport
