/*
 * Writes the job's output as a C header: include guard, #defines for the address, size, frames,
 * tiles and lengths, then the payload (and any tile map or palette) as static const arrays.
 * c_name_from_output derives an identifier from the output's file name, and c_name_fault is the
 * check it must pass. Writer gathers the text and hands it to the caller's emit function in chunks
 * of about 64 KiB, so a large payload never sits whole in memory as text. The job output at the
 * end fills a CSourceData from the job and saves it through JobFiles.
 */
#include "output/c_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// Keywords of C (up to C23) and C++ (up to C++23), the alternative tokens included: the header
// is read by both.
// clang-format off
constexpr std::string_view kKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "restrict", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "typeof", "typeof_unqual", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
};
// clang-format on

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Names <stdint.h>, which the header includes, has or may have: intN_t, uintN_t and their
// INT.../UINT... limits and constant macros.
bool stdint_name(std::string_view name) {
    // Any name with these ends counts, not only the real types: "interval_t" is refused as well as
    // "uint8_t".
    if ((name.starts_with("int") || name.starts_with("uint")) && name.ends_with("_t")) return true;
    // Here names such as "UINT16_MAX" or "INT8_C" match.
    if (!name.starts_with("INT") && !name.starts_with("UINT")) return false;
    return name.ends_with("_MAX") || name.ends_with("_MIN") || name.ends_with("_C") ||
           name.ends_with("_WIDTH");
}

// ASCII letters only; every other byte is kept as it is.
std::string upper(std::string_view name) {
    std::string u(name);
    for (char& c : u) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return u;
}

// Collects the text and hands it on in chunks.
class Writer {
public:
    // Only references to `emit` and the newline text are kept, so both must outlive the Writer.
    // The extra 256 bytes of reserve take the line that crosses the chunk size without a
    // reallocation.
    Writer(const std::function<bool(const char*, std::size_t)>& emit, std::string_view newline)
        : emit_(emit), newline_(newline) {
        text_.reserve(kChunk + 256);
    }

    void put(std::string_view s) { text_ += s; }
    void line(std::string_view s) {
        text_ += s;
        text_ += newline_;
    }
    // Emits once the text reaches 64 KiB, so every chunk but the last is at least that long; false
    // means emit failed.
    bool flush_if_full() { return text_.size() < kChunk || flush(); }
    bool flush() {
        // Empty text emits nothing and succeeds; the text is dropped even when emit fails.
        const bool ok = text_.empty() || emit_(text_.data(), text_.size());
        text_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    const std::function<bool(const char*, std::size_t)>& emit_;
    std::string_view newline_;
    std::string text_;
};

void define(Writer& w, const std::string& prefix, const char* what, long long value,
            bool hex = false) {
    char number[32];
    // Hex digits are uppercase here, e.g. 255 gives "0xFF", unlike the lowercase array values.
    std::snprintf(number, sizeof number, hex ? "0x%llX" : "%lld", value);
    w.line("#define " + prefix + "_" + what + " " + number);
}

// "static const <type> <name>[<n>] = {", the values `per_line` a line, "};". C has no empty
// array: an empty one holds one 0, which its _LENGTH define does not count.
template <class T>
bool array(Writer& w, const char* type, const std::string& name, std::span<const T> values,
           std::size_t per_line, int digits) {
    char head[64];
    // An empty array is declared with length 1 to hold its lone 0.
    std::snprintf(head, sizeof head, "[%zu] = {", values.empty() ? std::size_t{1} : values.size());
    w.line(std::string("static const ") + type + " " + name + head);
    if (values.empty()) w.line("    0");
    // A line at a time: "    0x12, 0x34, ...," with no "," after the last value.
    static constexpr char kDigits[] = "0123456789abcdef";
    // Room enough: 16 two-digit values make 4 + 16*4 + 15*2 + 1 = 99 characters, 8 four-digit
    // values 67.
    char text[256];
    const auto width = static_cast<std::size_t>(digits);
    for (std::size_t start = 0; start < values.size(); start += per_line) {
        const std::size_t end = std::min(values.size(), start + per_line);
        std::size_t n = 4;
        std::memset(text, ' ', n);
        for (std::size_t i = start; i < end; ++i) {
            if (i != start) {
                text[n++] = ',';
                text[n++] = ' ';
            }
            text[n++] = '0';
            text[n++] = 'x';
            // Each value gets exactly `digits` hex digits, high first: 5 with 4 digits gives
            // "0x0005", 0x3a with 2 gives "0x3a".
            const unsigned v = values[i];
            for (std::size_t d = 0; d < width; ++d) {
                text[n++] = kDigits[(v >> (4 * (width - 1 - d))) & 0xfu];
            }
        }
        if (end < values.size()) text[n++] = ',';
        w.line(std::string_view(text, n));
        // Flushing after each line keeps the collected text near one chunk however long the array
        // is.
        if (!w.flush_if_full()) return false;
    }
    w.line("};");
    return true;
}

}  // namespace

std::string c_name_from_output(const std::string& output_name) {
    // With no '/' or '\', find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole
    // name.
    std::string base = output_name.substr(output_name.find_last_of("/\\") + 1);
    const std::size_t dot = base.find_last_of('.');
    // Only the last extension is dropped, and a name such as ".cfg" whose only dot leads is kept
    // whole.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string name;
    for (const char c : base) {
        // '_' is treated like any other separator, so runs collapse: "out/My-Logo..v2.bin" gives
        // "My_Logo_v2" and "a__b" gives "a_b"; leading separators add nothing while the name is
        // empty.
        if (is_identifier_char(c) && c != '_') {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.empty()) return "asset";
    // A name that starts with a digit, is a keyword or a <stdint.h> name gets the prefix: "2d"
    // becomes "asset_2d", "class" becomes "asset_class".
    if (!c_name_fault(name).empty()) name = "asset_" + name;
    return name;
}

// The checks run in order and the first that applies gives its words; an empty string means the
// name is acceptable.
std::string c_name_fault(const std::string& name) {
    if (name.empty() || is_digit(name[0]) ||
        !std::all_of(name.begin(), name.end(), is_identifier_char)) {
        return "not a C identifier (letters, digits and '_', not first a digit)";
    }
    if (std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords)) {
        return "a keyword of C or C++";
    }
    if (name[0] == '_' || name.find("__") != std::string::npos) {
        return "reserved to the compiler (a leading '_' or a \"__\")";
    }
    // The uppercase test also catches lower-case spellings, e.g. "uint8_max" reads as "UINT8_MAX".
    if (stdint_name(name) || stdint_name(upper(name))) return "a name of <stdint.h>";
    if (name == "main") return "the program's main";
    return {};
}

bool write_c_source(const CSourceData& data, std::string_view newline,
                    const std::function<bool(const char* text, std::size_t size)>& emit) {
    Writer w(emit, newline);
    // The defines and the include guard use the uppercased name, so two names that differ only in
    // case share them.
    const std::string prefix = upper(data.name);
    w.line("/* Made by pixport. */");
    w.line("#ifndef PIXPORT_ASSET_" + prefix + "_H");
    w.line("#define PIXPORT_ASSET_" + prefix + "_H");
    w.line("");
    w.line("#include <stdint.h>");
    w.line("");
    define(w, prefix, "ADDRESS", data.address, true);
    if (data.picture) {
        define(w, prefix, "WIDTH", data.width);
        define(w, prefix, "HEIGHT", data.height);
    }
    if (data.frame_count > 0) {
        define(w, prefix, "FRAME_COUNT", data.frame_count);
        define(w, prefix, "FRAME_WIDTH", data.frame_width);
        define(w, prefix, "FRAME_HEIGHT", data.frame_height);
    }
    if (data.tiles) {
        define(w, prefix, "TILE_COUNT", static_cast<long long>(data.tile_count));
        // Only the 128 x 128 map form below sets an offset, so only that header gets TILES_OFFSET.
        if (data.tiles_offset > 0) {
            define(w, prefix, "TILES_OFFSET", static_cast<long long>(data.tiles_offset));
        }
        define(w, prefix, "MAP_WIDTH", data.map_width);
        define(w, prefix, "MAP_HEIGHT", data.map_height);
    }
    // Counts the real payload bytes: for an empty payload it is 0 although the array holds one 0.
    define(w, prefix, "LENGTH", static_cast<long long>(data.payload.size()));
    w.line("");
    if (!array(w, "uint8_t", data.name, data.payload, 16, 2)) return false;
    if (data.has_map) {
        w.line("");
        define(w, prefix, "MAP_LENGTH", static_cast<long long>(data.map.size()));
        w.line("");
        if (!array(w, "uint16_t", data.name + "_map", data.map, 8, 4)) return false;
    }
    if (!data.palette.empty()) {
        w.line("");
        define(w, prefix, "PALETTE_LENGTH", static_cast<long long>(data.palette.size()));
        w.line("");
        if (!array(w, "uint8_t", data.name + "_palette", data.palette, 16, 2)) {
            return false;
        }
    }
    w.line("");
    w.line("#endif");
    // The last flush sends what is left; any failed emit earlier has already returned false.
    return w.flush();
}

namespace {

// Used to count tiles: 4096 tile bytes make 64 tiles.
constexpr std::size_t kTileBytes = 64;  // 8 x 8 pixels of one byte

bool selected(const JobProducts& job) { return job.to_files && job.c_source; }

bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::output, job.output_name});
    return true;
}

OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    const RunSettings& s = *job.settings;
    const ImageResult& image = *job.image;
    CSourceData data;
    data.name = job.c_source_name;
    data.address = s.address;
    // A raw payload is no picture, so WIDTH and HEIGHT are left out for it.
    data.picture = image.layout != PixelLayout::raw;
    data.width = image.picture.width;
    data.height = image.picture.height;
    data.payload = job.payload;
    // A sheet's frames lie one after another in the payload; width and height are the stack's.
    data.frame_count = image.frames.count;
    data.frame_width = image.frames.width;
    data.frame_height = image.frames.height;
    std::vector<std::uint8_t> map_128;
    if (s.tile_form != TileForm::none) {
        data.tiles = true;
        data.tile_count = job.tiles.tiles.size() / kTileBytes;
        data.payload = job.tiles.tiles;
        // Matches the binary file: the map's 16384 bytes come first and the tiles start at offset
        // 16384. Each map entry keeps only its low byte, a shorter map is padded with 0, and
        // entries past 16384 are left out.
        if (s.tile_form == TileForm::map_128) {
            // As the binary file: the one-byte map, then the tiles.
            map_128.assign(128 * 128, 0);
            for (std::size_t i = 0; i < map_128.size() && i < job.tiles.map.size(); ++i) {
                map_128[i] = static_cast<std::uint8_t>(job.tiles.map[i] & 0xffu);
            }
            map_128.insert(map_128.end(), job.tiles.tiles.begin(), job.tiles.tiles.end());
            data.payload = map_128;
            data.tiles_offset = 128 * 128;
            data.map_width = 128;
            data.map_height = 128;
        } else {
            // Other tile forms keep the full 16-bit entries in a separate _map array after the
            // payload.
            data.has_map = true;
            data.map = job.tiles.map;
            data.map_width = job.tiles.map_width;
            data.map_height = job.tiles.map_height;
        }
    }
    // The palette array appears only when the image asks for a palette file; an empty table writes
    // none.
    if (image.palette_file) data.palette = image.picture.colour_table;
    const bool ok = files.save(
        job.output_name,
        [&](OutputFile& out) {
            return write_c_source(data, kTextNewline, [&](const char* text, std::size_t size) {
                return out.write(text, size);
            });
        },
        failure);
    return ok ? OutputResult::written : OutputResult::failed;
}

}  // namespace

JobOutput c_source_output() { return {"OUTPUT as a C header (--c-source)", selected, plan, write}; }

}  // namespace pixport
