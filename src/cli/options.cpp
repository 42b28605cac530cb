/*
 * Holds the command-line option table, one row per option: its spelling, how its value is read,
 * the SettingBit flags it fills, an example, its usage lines and a function that writes the value
 * into a CommandLine. The number readers here refuse no character: every character counts as a
 * digit, and the sum wraps modulo 2^32. find_option and near_options in option_lookup.cpp walk the
 * rows in table order through option_rows. The single-dash check applies one row to a fresh
 * CommandLine to learn what that option alone sets. The kAlone rows are the forms that stand as
 * the only argument and are not searched by find_option.
 */
#include "cli/options.h"

#include <algorithm>
#include <vector>

#include "cli/command_line.h"
#include "frames/frames.h"

namespace pixport {

// '7' gives 55. A byte 0xE9 becomes -23 as a signed char and so gives 4294967273, whether plain
// char is signed or not, because the cast through signed char is modular in C++20.
std::uint32_t signed_code(char c) {
    // Characters count as signed 8-bit codes; a negative one wraps modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

// The hex reader behind the -a, -s, -c and -com values; the digit values come from hex_digit_value
// in option_lookup.cpp.
std::uint32_t hex_number(std::string_view text) {
    std::uint32_t n = 0;
    // Each step multiplies in uint32_t, so only the last eight digits count: "8000" gives 32768,
    // and "123456789" reads as 0x23456789 because 16^8 is 2^32.
    for (const char c : text) n = 16u * n + hex_digit_value(c);
    return n;
}

// The decimal reader behind -bd.
std::uint32_t decimal_number(std::string_view text) {
    std::uint32_t n = 0;
    // Any character counts as its code minus 48, and the sum wraps. For example, "9k" gives 90 +
    // 59 = 149, because 'k' is 107. "4294967296" reads as 0.
    for (const char c : text) n = 10u * n + (signed_code(c) - 48u);
    return n;
}

namespace {

// Only bit 0 of the first value character counts: '1' (49) gives true and '0' (48) false, and so
// do 'y' (121) and 'x' (120). An empty value, from -r or -k written alone, gives false.
bool low_bit(std::string_view text) {
    // The character after the spelling; the terminating NUL when there is none.
    return !text.empty() && (static_cast<unsigned>(text[0]) & 1u) != 0;
}

// Returns a reference, so the row lambdas write straight into the settings of the CommandLine they
// were handed.
RunSettings& s(CommandLine& cmd) { return cmd.settings; }

// Used by the -b4, -b8, -b24 and -b32 rows. It writes pixel_mode alone and leaves raw32_mode as it
// is, which matches those rows setting only kSetsPixelMode.
void set_pixel_mode(CommandLine& cmd, PixelMode mode) { s(cmd).pixel_mode = mode; }

// clang-format off
const OptionRow kRows[] = {
    {"-a", OptionValue::hex, "hex", "-a8000", kSetsAddress,
     [](CommandLine& c, std::string_view v) { s(c).address = hex_number(v); },
     "  -a<hex>     load address (default 0)\n"},
    {"-s", OptionValue::hex, "hex", "-s10", kSetsSkip,
     [](CommandLine& c, std::string_view v) { s(c).skip = hex_number(v); },
     "  -s<hex>     skip this many bytes at the front of a raw input\n"},
    {"-c", OptionValue::hex, "hex", "-c20", kSetsChop,
     [](CommandLine& c, std::string_view v) { s(c).chop = hex_number(v); },
     "  -c<hex>     cut this many bytes from the end of a raw input\n"},
    {"-t", OptionValue::none, "", "-t", kSetsOutputForm,
     [](CommandLine& c, std::string_view) { s(c).output_form = OutputForm::hex_text; },
     "  -t          write hex text listings instead of binary files\n"},
    {"-b", OptionValue::none, "", "-b", kSetsOutputForm,
     [](CommandLine& c, std::string_view) { s(c).output_form = OutputForm::binary; },
     "  -b          binary output (the default)\n"},
    {"-b4", OptionValue::none, "", "-b4", kSetsPixelMode,
     [](CommandLine& c, std::string_view) { set_pixel_mode(c, PixelMode::bits4); },
     "  -b4 -b8     read an 8-bit image: 4-bit packed indices, or 8-bit indices;\n"
     "              a colour image's colours are numbered in order of first\n"
     "              appearance, reduced to 16 or 256 when there are more\n"},
    {"-b8", OptionValue::none, "", "-b8", kSetsPixelMode,
     [](CommandLine& c, std::string_view) { set_pixel_mode(c, PixelMode::bits8); }, nullptr},
    {"-b24", OptionValue::none, "", "-b24", kSetsPixelMode,
     [](CommandLine& c, std::string_view) { set_pixel_mode(c, PixelMode::bits24); },
     "  -b24 -b32   read a 24- or 32-bit image as RGB565\n"},
    {"-b32", OptionValue::none, "", "-b32", kSetsPixelMode,
     [](CommandLine& c, std::string_view) { set_pixel_mode(c, PixelMode::bits32); }, nullptr},
    {"-332", OptionValue::none, "", "-332", kSetsRgb332,
     [](CommandLine& c, std::string_view) { s(c).rgb332 = true; },
     "  -332        with -b8: RGB332 colours (of the colour table, or of each pixel)\n"},
    {"-B32", OptionValue::none, "", "-B32", kSetsPixelMode | kSetsRaw32,
     [](CommandLine& c, std::string_view) {
         // Writes the pixel mode and the 32-bit flag together, as the row's kSetsPixelMode |
         // kSetsRaw32 says. find_option takes this row for "-B32" over the "-B" row, because the
         // longer matching spelling wins.
         s(c).pixel_mode = PixelMode::raw;
         s(c).raw32_mode = true;
     },
     "  -B32        32-bit pixels unchanged, rows top-down\n"},
    {"-B", OptionValue::none, "", "-B", kSetsOutputForm,
     [](CommandLine& c, std::string_view) { s(c).output_form = OutputForm::binary; }, ""},
    {"-7", OptionValue::none, "", "-7", kSetsMap128,
     [](CommandLine& c, std::string_view) { s(c).tile_form = TileForm::map_128; },
     "  -7          write a 128x128 one-byte tile map followed by the tiles\n"},
    {"-m8", OptionValue::none, "", "-m8", kSetsPixelMode | kSetsRaw32 | kSetsMapFile,
     [](CommandLine& c, std::string_view) {
         // The same raw pixel mode as -B32, but with raw32_mode turned off. That is why this row
         // also carries kSetsRaw32: it undoes -B32's 32-bit pixels.
         s(c).pixel_mode = PixelMode::raw;
         s(c).raw32_mode = false;
         // -7 takes the tiles wherever it is written.
         if (s(c).tile_form != TileForm::map_128) s(c).tile_form = TileForm::tiles_and_map;
     },
     "  -m8         write the tiles, and the map to OUTPUT with its last three\n"
     "              characters replaced by \"map\" (clears the pixel mode)\n"},
    {"-r", OptionValue::low_bit, "", "-r1", kSetsDedup,
     [](CommandLine& c, std::string_view v) { s(c).dedup_tiles = low_bit(v); },
     "  -r1         identical tiles share one index (-r0: every tile stored)\n"},
    {"-com", OptionValue::hex, "hex", "-com3", kSetsPortNumber | kSetsOpenPort,
     [](CommandLine& c, std::string_view v) {
         // The hex value converts to int32_t modularly, so "3" gives port 3, "A" gives 10, and
         // "FFFFFFFF" gives -1.
         s(c).port_number = static_cast<std::int32_t>(hex_number(v));
         // -p sets this flag too. Both rows carry kSetsOpenPort, so each fills the setting the
         // other does.
         s(c).open_port = true;
     },
     "  -com<hex>   upload to serial port COM<n> (default 6) instead of writing OUTPUT;\n"},
    {"-p", OptionValue::path, "path", "-p/dev/ttyUSB0", kSetsPortPath | kSetsOpenPort,
     [](CommandLine& c, std::string_view v) {
         // The serial device by its path; an empty path names nothing.
         if (v.empty()) return;
         // The value is copied, because it views into the argument text.
         s(c).port_path = std::string(v);
         // Reached only with a non-empty path; the early return leaves both fields as they were.
         // effect_of in option_effects.cpp treats such an argument as setting nothing in the same
         // way.
         s(c).open_port = true;
     },
     "  -p<path>    upload to the serial device at <path>, e.g. -p/dev/ttyUSB0\n"},
    {"-bd", OptionValue::decimal, "dec", "-bd115200", kSetsBaudRate,
     [](CommandLine& c, std::string_view v) { s(c).baud_rate = decimal_number(v); },
     "  -bd<dec>    baud rate (default 900000)\n"},
    {"-k", OptionValue::low_bit, "", "-k1", kSetsWaitKey,
     [](CommandLine& c, std::string_view v) { s(c).wait_key = low_bit(v); },
     "  -k1         wait for a key press before the upload\n"},
    {"--preview=", OptionValue::text, "FILE", "--preview=preview.png", 0,
     [](CommandLine& c, std::string_view v) { c.preview_name = std::string(v); },
     "  --preview=FILE  also write FILE, a PNG of what the device shows, made from\n"
     "              the bytes written or sent\n"},
    {"--frame=", OptionValue::text, "FILE", "--frame=frame.bin", 0,
     [](CommandLine& c, std::string_view v) { c.frame_name = std::string(v); },
     "  --frame=FILE    write the upload frame (header and payload) to FILE in place\n"
     "              of the port; OUTPUT is not written and no port is opened\n"},
    {"--dither", OptionValue::none, "", "--dither", 0,
     [](CommandLine& c, std::string_view) {
         // Each of the three dither rows writes both fields, so whichever is applied last decides
         // the kind. Their sets bits are 0, so the option-does-nothing check never warns about
         // them.
         s(c).dither = true;
         s(c).dither_kind = DitherChoice::automatic;
     },
     "  --dither    ordered dithering before RGB565 and RGB332 drop low bits; when\n"
     "              colours are reduced or mapped onto --palette, error diffusion\n"
     "              (the ordered 8x8 pattern for tile jobs, -7 and -m8)\n"},
    {"--dither=diffusion", OptionValue::none, "", "--dither=diffusion", 0,
     [](CommandLine& c, std::string_view) {
         // "--dither=diffusion" matches only as the whole argument, since its spelling has no
         // trailing "=". "--dither=soft" matches no row: it is neither "--dither" nor starts with
         // "--dither-strength=".
         s(c).dither = true;
         s(c).dither_kind = DitherChoice::diffusion;
     },
     "  --dither=diffusion, --dither=ordered  that kind onto a palette\n"},
    {"--dither=ordered", OptionValue::none, "", "--dither=ordered", 0,
     [](CommandLine& c, std::string_view) {
         // The third kind; it shares the usage lines of the diffusion row, which is why its usage
         // is nullptr.
         s(c).dither = true;
         s(c).dither_kind = DitherChoice::ordered;
     },
     nullptr},
    {"--dither-strength=", OptionValue::text, "N", "--dither-strength=50", 0,
     [](CommandLine& c, std::string_view v) { c.dither_strength_text = std::string(v); },
     "  --dither-strength=N  with --dither: how much error is carried, or how much\n"
     "              of a colour's mix is kept, 0 to 100 (default 50)\n"},
    {"--colors=", OptionValue::text, "N", "--colors=16", 0,
     [](CommandLine& c, std::string_view v) { c.colours_text = std::string(v); },
     "  --colors=N  with -b8 or -b4: at most N colours (decimal, 2 to 256, -b4 16);\n"
     "              a picture with more is reduced, and the palette file written\n"},
    {"--palette=", OptionValue::text, "FILE", "--palette=palette.gpl", 0,
     [](CommandLine& c, std::string_view v) { c.palette_name = std::string(v); },
     "  --palette=FILE  with -b8 or -b4 (or automatic mode, as -b8): each pixel the\n"
     "              index of the nearest colour of FILE (JASC-PAL, GIMP .gpl, a PNG\n"
     "              or BMP image, or a 1024-byte palette file)\n"},
    {"--transparent=", OptionValue::text, "HEX", "--transparent=0", 0,
     [](CommandLine& c, std::string_view v) { c.transparent_text = std::string(v); },
     "  --transparent=HEX  pixels whose PNG alpha is below 128 become HEX: the index\n"
     "              (-b8, -b4, kept out of a reduction), RGB565 value or RGB332 byte\n"},
    {"--crop=", OptionValue::text, "X,Y,W,H", "--crop=0,0,320,240", 0,
     [](CommandLine& c, std::string_view v) { c.geometry_text.crop = std::string(v); },
     "  --crop=X,Y,W,H  keep only that area of the picture (pixels, decimal)\n"},
    {"--resize=", OptionValue::text, "WxH", "--resize=320x240", 0,
     [](CommandLine& c, std::string_view v) { c.geometry_text.resize = std::string(v); },
     "  --resize=WxH  scale the picture (after --crop) to exactly WxH pixels\n"},
    {"--fit=", OptionValue::text, "WxH", "--fit=320x240", 0,
     [](CommandLine& c, std::string_view v) { c.geometry_text.fit = std::string(v); },
     "  --fit=WxH   scale to the largest size inside WxH that keeps the aspect ratio\n"},
    {"--fill=", OptionValue::text, "WxH", "--fill=320x240", 0,
     [](CommandLine& c, std::string_view v) { c.geometry_text.fill = std::string(v); },
     "  --fill=WxH  scale to cover WxH, keeping the aspect ratio; the overflow is cut\n"
     "              off centred\n"},
    {"--filter=", OptionValue::text, "NAME", "--filter=nearest", 0,
     [](CommandLine& c, std::string_view v) { c.geometry_text.filter = std::string(v); },
     "  --filter=NAME  auto (colours: an area average down, linear up; indexed\n"
     "              pictures: nearest neighbour), nearest, or smooth: the colour\n"
     "              filter on grey levels, and on a palette picture's colours where\n"
     "              the output is colours (not -b8 or -b4 indices)\n"},
    {"--frames=", OptionValue::text, "WxH", "--frames=16x16", 0,
     [](CommandLine& c, std::string_view v) {
         // A value that does not read leaves no frame size; the check refuses it by its text.
         c.frames_text = std::string(v);
         // The size is reset before each read, so nothing from an earlier application of this row
         // carries into this parse. frames_text keeps the value as written for the later check.
         s(c).frame_width = 0;
         s(c).frame_height = 0;
         // The width and height are filled through the references passed in.
         parse_frames_value(v, s(c).frame_width, s(c).frame_height);
     },
     "  --frames=WxH  cut the picture, a sheet, into frames of W x H pixels in reading\n"
     "              order; the payload is the frames one after another, all with\n"
     "              one palette, fully transparent frames at the end left out\n"},
    {"--json=", OptionValue::text, "FILE", "--json=summary.json", 0,
     [](CommandLine& c, std::string_view v) { c.json_name = std::string(v); },
     "  --json=FILE     also write FILE, a JSON summary of the run (input, files\n"
     "              with their SHA-256, upload), also when the job fails\n"},
    {"--c-source", OptionValue::none, "", "--c-source", 0,
     [](CommandLine& c, std::string_view) {
         // The bare form clears any name that an earlier "--c-source=NAME" gave, so the name falls
         // back to the default made from OUTPUT.
         c.c_source = true;
         c.c_source_name.clear();
     },
     "  --c-source[=NAME]  write OUTPUT as a C header of static const arrays: NAME\n"
     "              (default: from OUTPUT's name), its palette and its map\n"},
    {"--c-source=", OptionValue::text, "NAME", "--c-source=logo", 0,
     [](CommandLine& c, std::string_view v) {
         // "--c-source" matches the bare row exactly, while "--c-source=logo" matches here by its
         // prefix. "--c-source=" written alone gives an empty value and so leaves the name empty,
         // as the bare form does.
         c.c_source = true;
         c.c_source_name = std::string(v);
     },
     nullptr},
    {"--watch", OptionValue::none, "", "--watch", 0,
     [](CommandLine& c, std::string_view) { c.watch = true; },
     "  --watch     after the job, run it again each time INPUT changes (once it\n"
     "              has been still for 200 ms), until Ctrl-C\n"},
};

// "--help" and "--version" carry nullptr because the -h line already names them. The usage text
// shows "--list-ports" with its own line.
const AloneRow kAlone[] = {
    {"-h", "  -h, --help  this text;  --version  the version\n"},
    {"--help", nullptr},
    {"--version", nullptr},
    {"--list-ports", "  --list-ports  the serial ports, and whether you may open them\n"},
};
// clang-format on

}  // namespace

// The span views the static array, so the row pointers that find_option returns stay valid for the
// whole run.
std::span<const OptionRow> option_rows() { return kRows; }

// Like option_rows, a view over static storage, in the order the usage text lists the forms.
std::span<const AloneRow> alone_rows() { return kAlone; }

}  // namespace pixport
