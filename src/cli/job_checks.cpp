#include "cli/job_checks.h"

#include <array>
#include <vector>

#include "cli/command_line.h"
#include "image/file_kind.h"
#include "core/failure_reason.h"

namespace pixport {

namespace {

// The settings a single-dash option can set, as numbers, and what each is in words.
constexpr std::size_t kFields = 15;
constexpr std::array<const char*, kFields> kFieldWords = {
    "the load address", "the skip", "the chop", "the COM port", "the upload", "the baud rate",
    "binary or text output", "the pixel mode", "the 32-bit pixels of -B32",
    "the map file output", "the 128x128 map", "RGB332", "tile sharing", "the key wait",
    "the serial device"};
constexpr std::size_t kPixelMode = 7;
constexpr std::size_t kRaw32 = 8;

using FieldValues = std::array<std::string, kFields>;

FieldValues values_of(const RunSettings& s) {
    const std::uint64_t n[] = {
        s.address,    s.skip,          s.chop,       static_cast<std::uint32_t>(s.port_number),
        s.open_port,  s.baud_rate,     s.binary_output, s.pixel_mode,
        s.raw32_mode, s.map_mode,      s.tile_map_128,  s.rgb332,
        s.dedup_tiles, s.wait_key};
    FieldValues v;
    for (std::size_t i = 0; i + 1 < kFields; ++i) v[i] = std::to_string(n[i]);
    v[kFields - 1] = s.port_path;
    return v;
}

// What one option sets: it is applied to two settings that differ in every field, and a field
// it sets comes out the same in both. No option reads a field, so nothing else can.
struct Effect {
    std::array<bool, kFields> sets{};
    FieldValues value;
    bool any = false;
};

Effect effect_of(const char* option) {
    RunSettings a;
    RunSettings b;
    a.address = a.skip = a.chop = a.open_port = a.baud_rate = a.binary_output = 0;
    a.pixel_mode = a.raw32_mode = a.map_mode = a.tile_map_128 = a.rgb332 = 0;
    a.dedup_tiles = a.wait_key = 0;
    a.port_number = 0;
    b.address = b.skip = b.chop = b.open_port = b.baud_rate = b.binary_output = 0xFFFFFFFFu;
    b.pixel_mode = b.raw32_mode = b.map_mode = b.tile_map_128 = b.rgb332 = 0xFFFFFFFFu;
    b.dedup_tiles = b.wait_key = 0xFFFFFFFFu;
    b.port_number = -1;
    b.port_path = "\x01";
    apply_single_dash_option(option, a);
    apply_single_dash_option(option, b);
    Effect e;
    const FieldValues va = values_of(a);
    const FieldValues vb = values_of(b);
    for (std::size_t f = 0; f < kFields; ++f) {
        e.sets[f] = va[f] == vb[f];
        e.any = e.any || e.sets[f];
    }
    e.value = va;
    return e;
}

bool is_pixel_mode_option(const char* a) {
    if (a[0] != '-' || a[1] != 'b') return false;
    return a[2] == '4' || a[2] == '8' || (a[2] == '2' && a[3] == '4') ||
           (a[2] == '3' && a[3] == '2');
}

std::string pixel_mode_option_name(const char* a) {
    return a[2] == '4' ? "-b4" : a[2] == '8' ? "-b8" : a[2] == '2' ? "-b24" : "-b32";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

CommandLineFacts check_single_dash_options(int argc, const char* const* argv,
                                           const RunSettings& settings, std::FILE* warnings) {
    CommandLineFacts facts;
    // The name alone, without options: whether it asks for automatic image mode.
    if (argc >= 3) {
        const char* names[] = {argv[0], argv[1], argv[2]};
        CommandLine bare;
        parse_command_line(3, names, bare);
        facts.name_asks_image = bare.settings.pixel_mode == 1;
    }

    std::vector<Effect> effects;
    for (int i = 3; i < argc; ++i) effects.push_back(effect_of(argv[i]));
    const FieldValues final_value = values_of(settings);

    for (int i = 3; i < argc; ++i) {
        const Effect& e = effects[static_cast<std::size_t>(i - 3)];
        if (!e.any) continue;
        // For each field it sets, the leftmost option that sets it gives the field its value.
        std::vector<int> by;
        std::vector<std::size_t> lost;
        bool overwritten = true;
        for (std::size_t f = 0; f < kFields && overwritten; ++f) {
            if (!e.sets[f]) continue;
            int leftmost = -1;
            for (int j = 3; j < i && leftmost < 0; ++j) {
                if (effects[static_cast<std::size_t>(j - 3)].sets[f]) leftmost = j;
            }
            if (leftmost < 0) {
                overwritten = false;
            } else if (e.value[f] != final_value[f]) {
                lost.push_back(f);
                bool named = false;
                for (int k : by) named = named || k == leftmost;
                if (!named) by.push_back(leftmost);
            }
        }
        // An option written twice over with the same value loses nothing: no warning.
        if (!overwritten || lost.empty()) continue;
        std::string what;
        if (by.size() == 1) {
            // -m8 and -B32 clear the pixel mode, and -m8 the 32-bit pixels of -B32.
            bool clears = true;
            for (std::size_t f : lost) {
                clears = clears && (f == kPixelMode || f == kRaw32) && final_value[f] == "0";
            }
            what = std::string(argv[by[0]]) + " to its left " + (clears ? "clears " : "sets ");
            for (std::size_t k = 0; k < lost.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == lost.size() ? " and " : ", ");
                what += kFieldWords[lost[k]];
            }
        } else {
            for (std::size_t k = 0; k < by.size(); ++k) {
                what += (k == 0 ? "" : k + 1 == by.size() ? " and " : ", ");
                what += argv[by[k]];
            }
            what += " to its left set all it sets";
        }
        std::fprintf(warnings,
                     "Warning: %s does nothing: %s (options apply from the last back, so of two "
                     "the one further left wins)\n",
                     argv[i], what.c_str());
    }

    // A pixel mode set to the right of an -m8 that clears it again.
    if (settings.pixel_mode == 0 && settings.raw32_mode == 0) {
        int m8 = -1;
        for (int i = 3; i < argc && m8 < 0; ++i) {
            if (argv[i][0] == '-' && argv[i][1] == 'm' && argv[i][2] == '8') m8 = i;
        }
        for (int i = m8 < 0 ? argc : m8 + 1; i < argc && facts.cleared_mode.empty(); ++i) {
            if (is_pixel_mode_option(argv[i])) facts.cleared_mode = pixel_mode_option_name(argv[i]);
        }
    }
    return facts;
}

void check_raw_input(const RunSettings& settings, const CommandLineFacts& facts,
                     std::span<const std::uint8_t> payload, const std::string& input_name,
                     std::FILE* console, std::FILE* warnings) {
    if (settings.pixel_mode != 0 || settings.raw32_mode != 0) return;
    const FileStart f = identify_file_start(payload);
    const char* kind = image_kind_name(f.kind);
    if (kind == nullptr) return;
    std::fflush(console);
    if (f.kind == FileKind::bmp || f.kind == FileKind::png) {
        const bool bmp = f.kind == FileKind::bmp;
        const char* mode = nullptr;
        if (bmp) {
            mode = f.bmp_bits == 8    ? "-b8"
                   : f.bmp_bits == 24 ? "-b24"
                   : f.bmp_bits == 32 ? "-b32"
                                      : nullptr;  // automatic mode reads it
        } else {
            mode = f.png_indexed ? "-b8" : "-b24";
        }
        if (facts.name_asks_image) {
            // The name asked for automatic mode; -m8, the one option that leaves no mode,
            // cleared it.
            std::fprintf(warnings,
                         "Warning: '%s' is %s, but -m8 clears the image mode, so its bytes are "
                         "taken raw: write %s to the left of -m8\n",
                         input_name.c_str(), kind, mode != nullptr ? mode : "-b8");
        } else {
            std::string how;
            if (mode != nullptr) how = std::string("write ") + mode + " to convert it, or ";
            how += bmp ? "name it .bmp" : "name it .png";
            std::fprintf(warnings,
                         "Warning: '%s' is %s, but without an image mode its bytes are taken raw: "
                         "%s\n",
                         input_name.c_str(), kind, how.c_str());
        }
    } else {
        std::fprintf(warnings,
                     "Warning: '%s' is %s, taken as raw bytes: pixport reads BMP and PNG images, "
                     "so convert it to PNG first\n",
                     input_name.c_str(), kind);
    }
}

void print_not_an_image_reason(std::span<const std::uint8_t> file, const std::string& input_name,
                               std::FILE* console, std::FILE* reasons) {
    std::string words = describe_file_start(file);
    const FileKind kind = identify_file_start(file).kind;
    if (kind != FileKind::bmp && kind != FileKind::png && image_kind_name(kind) != nullptr) {
        words += "; pixport reads BMP and PNG images: convert it to PNG first";
    }
    print_reason(console, reasons, input_name, words);
}

IndexAbove15 first_index_above_15(const RunSettings& settings, const ImageBuffer& buf,
                                  const Picture& picture) {
    IndexAbove15 found;
    if (settings.pixel_mode != 4 || picture.bits_per_pixel != 8 || picture.nibble_pixels) {
        return found;
    }
    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    // The reader checked that every stored row lies inside the loaded file.
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t stored = picture.row_order == RowOrder::bottom_up ? h - 1 - y : y;
        const std::uint8_t* row = buf.data + picture.pixel_offset + stored * picture.row_stride;
        for (std::size_t x = 0; x < w; ++x) {
            if (row[x] > 15) {
                return {true, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), row[x]};
            }
        }
    }
    return found;
}

void print_index_above_15(std::FILE* console, const std::string& input_name,
                          const IndexAbove15& pixel) {
    std::fprintf(console,
                 "Index above 15 in '%s' at x=%u, y=%u: %u, and -b4 packs indices 0 to 15: add "
                 "--colors=16 to reduce the picture to 16 colours, or write -b8 for 8-bit "
                 "indices\n",
                 input_name.c_str(), pixel.x, pixel.y, pixel.index);
}

void check_dither(const RunSettings& settings, std::FILE* console, std::FILE* warnings) {
    if (settings.dither == 0) return;
    const std::uint32_t mode = settings.pixel_mode;
    // The ordered dither acts where RGB565 and RGB332 drop a channel's low bits.
    if (mode == 24 || mode == 32 || (mode == 8 && settings.rgb332 != 0)) return;
    const char* layout = "pixels as the file stores them";
    if (mode == 4) {
        layout = "4-bit indices";
    } else if (mode == 8) {
        layout = "8-bit indices";
    } else if (settings.raw32_mode != 0) {
        layout = "32-bit pixels kept as they are (-B32)";
    } else if (mode == 0) {
        layout = "raw bytes";
    }
    std::fflush(console);
    std::fprintf(warnings,
                 "Warning: --dither changes nothing: it acts where RGB565 (-b24, -b32) and RGB332 "
                 "(-332) drop bits, and this job's output is %s\n",
                 layout);
}

namespace {

std::string tile_option(const RunSettings& settings) {
    return settings.tile_map_128 != 0 ? "-7" : "-m8";
}

// The refusal of a tile job, with the order that works. -b8 reads one byte a pixel: right for
// a PNG and an 8-bit BMP (and for what is no image at all); another BMP must be made one first.
void print_tile_refusal(const RunSettings& settings, const std::string& cause,
                        bool reads_as_indices, const std::string& name, const char* after,
                        std::FILE* console) {
    std::string fix = "write -b8 " + tile_option(settings);
    if (!reads_as_indices) fix = "save " + name + " as an 8-bit BMP or a PNG, then " + fix;
    std::fprintf(console, "Tiles need 8-bit indices, and %s: %s%s\n", cause.c_str(), fix.c_str(),
                 after);
}

}  // namespace

bool check_tile_settings(const RunSettings& settings, const CommandLineFacts& facts,
                         std::span<const std::uint8_t> file, const std::string& input_name,
                         std::FILE* console) {
    const std::uint32_t mode = settings.pixel_mode;
    // Automatic mode waits for the picture's bit count.
    if ((mode == 8 || mode == 1) && settings.raw32_mode == 0) return true;
    const std::string name = "'" + input_name + "'";
    const FileStart start = identify_file_start(file);
    const bool reads_as_indices = start.kind != FileKind::bmp || start.bmp_bits == 8;
    if (settings.raw32_mode != 0) {
        print_tile_refusal(settings, "-B32 keeps 32-bit pixels", reads_as_indices, name,
                           " without -B32", console);
    } else if (mode == 0 && !facts.cleared_mode.empty()) {
        print_tile_refusal(settings,
                           "-m8 clears the pixel mode that " + facts.cleared_mode +
                               " to its right sets (options apply from the last back)",
                           reads_as_indices, name, "", console);
    } else if (mode == 0 && facts.name_asks_image) {
        print_tile_refusal(settings, "-m8 clears the automatic image mode of " + name,
                           reads_as_indices, name, "", console);
    } else if (mode == 0) {
        print_tile_refusal(settings, name + " is read as raw bytes", reads_as_indices, name,
                           " to read it as an 8-bit BMP or PNG", console);
    } else if (mode == 4) {
        print_tile_refusal(settings, "-b4 packs two pixels a byte", reads_as_indices, name, "",
                           console);
    } else {
        print_tile_refusal(settings, "-b" + std::to_string(mode) + " reduces the picture to RGB565",
                           reads_as_indices, name, "", console);
    }
    return false;
}

bool check_tile_picture(const RunSettings& settings, const Picture& picture, bool png,
                        const std::string& input_name, std::FILE* console, std::FILE* warnings) {
    const std::string name = "'" + input_name + "'";
    const std::uint32_t mode = settings.pixel_mode;
    if (mode != 8) {
        // What automatic mode made of the picture's bit count.
        const bool reads_as_indices = png || picture.bits_per_pixel == 8;
        std::string cause;
        if (mode == 4) {
            cause = name + " has 4-bit pixels, packed two a byte";
        } else if (mode == 24 || mode == 32) {
            cause = name + " is a colour image, reduced to RGB565";
        } else {
            cause = name + " is a " + std::to_string(picture.bits_per_pixel) +
                    "-bit BMP, kept as stored";
        }
        print_tile_refusal(settings, cause, reads_as_indices, name, "", console);
        return false;
    }
    const std::int32_t columns = picture.width % 8;
    const std::int32_t rows = picture.height % 8;
    if (columns == 0 && rows == 0) return true;
    std::fflush(console);
    if (picture.width < 8 || picture.height < 8) {
        std::fprintf(warnings,
                     "Warning: %s is %d x %d pixels, no whole 8 x 8 tile: no tile is cut\n",
                     name.c_str(), picture.width, picture.height);
        return true;
    }
    std::string left;
    if (columns != 0) left = plural(columns, "column", "columns");
    if (columns != 0 && rows != 0) left += " and ";
    if (rows != 0) left += plural(rows, "row", "rows");
    std::fprintf(warnings,
                 "Warning: %s is %d x %d pixels: its last %s of pixels are in no tile (tiles "
                 "are 8 x 8)\n",
                 name.c_str(), picture.width, picture.height, left.c_str());
    return true;
}

}  // namespace pixport
