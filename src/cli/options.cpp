#include "cli/options.h"

#include <algorithm>
#include <vector>

#include "cli/command_line.h"

namespace pixport {

namespace {

std::uint32_t signed_code(char c) {
    // Characters count as signed 8-bit codes; a negative one wraps modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

std::uint32_t hex_number(std::string_view text) {
    std::uint32_t n = 0;
    for (const char c : text) n = 16u * n + hex_digit_value(c);
    return n;
}

std::uint32_t decimal_number(std::string_view text) {
    std::uint32_t n = 0;
    for (const char c : text) n = 10u * n + (signed_code(c) - 48u);
    return n;
}

bool low_bit(std::string_view text) {
    // The character after the spelling; the terminating NUL when there is none.
    return !text.empty() && (static_cast<unsigned>(text[0]) & 1u) != 0;
}

RunSettings& s(CommandLine& cmd) { return cmd.settings; }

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
         s(c).port_number = static_cast<std::int32_t>(hex_number(v));
         s(c).open_port = true;
     },
     "  -com<hex>   upload to serial port COM<n> (default 6) instead of writing OUTPUT;\n"},
    {"-p", OptionValue::path, "path", "-p/dev/ttyUSB0", kSetsPortPath | kSetsOpenPort,
     [](CommandLine& c, std::string_view v) {
         // The serial device by its path; an empty path names nothing.
         if (v.empty()) return;
         s(c).port_path = std::string(v);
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
         s(c).dither = true;
         s(c).dither_kind = DitherChoice::automatic;
     },
     "  --dither    ordered dithering before RGB565 and RGB332 drop low bits; when\n"
     "              colours are reduced or mapped onto --palette, error diffusion\n"
     "              (the ordered 8x8 pattern for tile jobs, -7 and -m8)\n"},
    {"--dither=diffusion", OptionValue::none, "", "--dither=diffusion", 0,
     [](CommandLine& c, std::string_view) {
         s(c).dither = true;
         s(c).dither_kind = DitherChoice::diffusion;
     },
     "  --dither=diffusion, --dither=ordered  that kind onto a palette\n"},
    {"--dither=ordered", OptionValue::none, "", "--dither=ordered", 0,
     [](CommandLine& c, std::string_view) {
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
     "  --filter=NAME  auto (an area average down, linear up) or nearest; indexed\n"
     "              pictures always scale by nearest neighbour\n"},
    {"--json=", OptionValue::text, "FILE", "--json=summary.json", 0,
     [](CommandLine& c, std::string_view v) { c.json_name = std::string(v); },
     "  --json=FILE     also write FILE, a JSON summary of the run (input, files\n"
     "              with their SHA-256, upload), also when the job fails\n"},
    {"--watch", OptionValue::none, "", "--watch", 0,
     [](CommandLine& c, std::string_view) { c.watch = true; },
     "  --watch     after the job, run it again each time INPUT changes (once it\n"
     "              has been still for 200 ms), until Ctrl-C\n"},
};

const AloneRow kAlone[] = {
    {"-h", "  -h, --help  this text;  --version  the version\n"},
    {"--help", nullptr},
    {"--version", nullptr},
    {"--list-ports", "  --list-ports  the serial ports, and whether you may open them\n"},
};
// clang-format on

bool is_long(std::string_view spelling) { return spelling.starts_with("--"); }

// Edit distance of two spellings, with a transposition counted as one edit.
std::size_t distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t same = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + same});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

std::span<const OptionRow> option_rows() { return kRows; }

std::span<const AloneRow> alone_rows() { return kAlone; }

const OptionRow* find_option(std::string_view argument) {
    const OptionRow* best = nullptr;
    const bool long_argument = argument.starts_with("--");
    for (const OptionRow& row : kRows) {
        const std::string_view spelling = row.spelling;
        if (is_long(spelling) != long_argument) continue;
        if (long_argument) {
            // A long option is the whole argument, or its name up to "=" and a value.
            const bool match =
                spelling.ends_with('=') ? argument.starts_with(spelling) : argument == spelling;
            if (match) return &row;
            continue;
        }
        if (argument.starts_with(spelling) &&
            (best == nullptr || spelling.size() > std::string_view(best->spelling).size())) {
            best = &row;
        }
    }
    return best;
}

std::string_view option_value(const OptionRow& row, std::string_view argument) {
    return argument.substr(std::string_view(row.spelling).size());
}

std::uint32_t option_number(const OptionRow& row, std::string_view value, bool& clean) {
    clean = true;
    if (row.value == OptionValue::decimal) {
        for (const char c : value) clean = clean && c >= '0' && c <= '9';
        return decimal_number(value);
    }
    for (const char c : value) {
        clean =
            clean && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    return hex_number(value);
}

std::uint32_t hex_digit_value(char c) {
    std::uint32_t v = signed_code(c) - 48u;
    if (v >= 10u) v -= 7u;
    if (v > 32u) v -= 32u;
    return v;
}

std::string near_options(std::string_view argument, std::string_view except) {
    const auto lower = [](std::string_view text) {
        std::string l(text);
        for (char& c : l) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return l;
    };
    // Scores in half edits: a difference of case alone (-B8 for -b8) is half an edit. A valued
    // option's spelling is compared with as many characters of the argument (-A1 with -a).
    std::size_t best = 5;
    std::vector<std::string_view> near;
    for (const OptionRow& row : kRows) {
        const std::string_view form = row.spelling;
        if (form == except) continue;
        std::string_view compared = argument;
        if (row.value != OptionValue::none && argument.size() > form.size() &&
            is_long(form) == argument.starts_with("--")) {
            compared = argument.substr(0, form.size());
            // A long option's name is what comes before its "=": "--dither=1" is no slip of
            // "--fit=" because their first six characters are near.
            const std::size_t equals = argument.find('=');
            if (is_long(form) && equals != std::string_view::npos) {
                compared = argument.substr(0, equals + 1);
            }
        }
        // A one-letter spelling is near another argument only by its case: "-o" is no slip of
        // "-a" or "-s".
        std::size_t score = form.size() > 2 ? 2 * distance(compared, form) : best + 1;
        // A long option written without its "=" (--colour for --colors=).
        if (form.ends_with('=') && argument.find('=') == std::string_view::npos) {
            score = std::min(score, 2 * distance(argument, form.substr(0, form.size() - 1)));
        }
        if (lower(compared) == lower(form)) score = 1;
        // A long spelling allows two slips; a short one, one.
        const std::size_t allowed = form.size() > 5 ? 4 : 2;
        if (score > allowed || score > best) continue;
        if (score < best) near.clear();
        best = score;
        near.push_back(form);
    }
    if (near.empty() || near.size() > 4) return {};
    std::string words;
    for (std::size_t i = 0; i < near.size(); ++i) {
        words += i == 0 ? "" : i + 1 == near.size() ? " or " : ", ";
        const OptionRow* row = find_option(near[i]);
        words += row != nullptr && row->value == OptionValue::low_bit ? row->example
                                                                      : std::string(near[i]);
    }
    return words;
}

}  // namespace pixport
