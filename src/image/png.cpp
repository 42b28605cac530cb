#include "image/png.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "convert/row_converter.h"
#include "image/png_decoder.h"

namespace pixport {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t kAreaAlignment = 64;
constexpr std::uint32_t kLargestSide = 65535;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint64_t align_up(std::uint64_t n) {
    return (n + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment;
}

// The CRC-32 of PNG chunks (polynomial 0xEDB88320, reflected), eight bytes a step.
struct CrcTables {
    std::uint32_t t[8][256];
};
constexpr CrcTables kCrc = [] {
    CrcTables c{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t v = n;
        for (int k = 0; k < 8; ++k) v = (v & 1) != 0 ? 0xEDB88320u ^ (v >> 1) : v >> 1;
        c.t[0][n] = v;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 8; ++k) c.t[k][n] = (c.t[k - 1][n] >> 8) ^ c.t[0][c.t[k - 1][n] & 0xFF];
    }
    return c;
}();

std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
            kCrc.t[4][lo >> 24] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^
            kCrc.t[0][p[7]];
    }
    for (; n > 0; --n, ++p) c = kCrc.t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string printable_chunk_type(const std::uint8_t* type) {
    if (is_letter(type[0]) && is_letter(type[1]) && is_letter(type[2]) && is_letter(type[3])) {
        return std::string(reinterpret_cast<const char*>(type), 4);
    }
    // Bytes from the file that are no chunk name are shown as hex, never as they are (an
    // escape sequence would act on the terminal).
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", type[0], type[1], type[2], type[3]);
    return hex;
}

std::size_t keep_used_chunks(std::uint8_t* file, std::size_t size, PngColourKey& key,
                             std::string& error, bool check_crc) {
    key = {};
    const std::uint8_t colour_type = size >= 33 ? file[25] : 0;
    std::size_t pos = 8;   // the next chunk to read
    std::size_t kept = 8;  // where the next kept chunk goes
    // The image data is one run of IDAT chunks: once another chunk follows an IDAT, a later
    // IDAT is refused (the walk would otherwise join the two runs, which the format forbids).
    bool idat_seen = false;
    std::string after_idat;  // the first chunk that followed the IDAT run
    while (size - pos >= 12) {
        const std::uint32_t length = be32(file + pos);
        const std::uint8_t* type = file + pos + 4;
        if (length > 0x7FFFFFFFu || size - pos - 12 < length) break;
        if (check_crc && crc32_of(type, std::size_t{length} + 4) != be32(type + 4 + length)) {
            error = "CRC error in chunk " + printable_chunk_type(type);
            return 0;
        }
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) ||
            !is_letter(type[3])) {
            error = "invalid chunk type " + printable_chunk_type(type);
            return 0;
        }
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (idat && !after_idat.empty()) {
            error = "the image data is split by a " + after_idat +
                    " chunk (IDAT chunks must follow one another)";
            return 0;
        }
        if (idat) {
            idat_seen = true;
        } else if (idat_seen && after_idat.empty()) {
            after_idat = printable_chunk_type(type);
        }
        const bool end = std::memcmp(type, "IEND", 4) == 0;
        const bool critical = (type[0] & 0x20) == 0;  // IHDR, PLTE, IDAT, IEND and unknown ones
        const bool trns = std::memcmp(type, "tRNS", 4) == 0;
        bool keep = critical;
        if (trns && colour_type == 3) {
            keep = true;  // a palette's alpha: the decoders read it
        } else if (trns && !key.present && (colour_type == 0 || colour_type == 2)) {
            // One transparent colour: read here, the same way on every platform.
            const std::uint8_t* d = type + 4;
            if (colour_type == 0 && length >= 2) {
                key.present = true;
                key.grey = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
            } else if (colour_type == 2 && length >= 6) {
                key.present = true;
                key.red = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
                key.green = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
                key.blue = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
            }
        }
        const std::size_t whole = std::size_t{length} + 12;
        if (keep) {
            if (kept != pos) std::memmove(file + kept, file + pos, whole);
            kept += whole;
        }
        pos += whole;
        if (end) return kept;
    }
    error = pos < size ? "the file ends inside chunk " + printable_chunk_type(file + pos + 4)
                       : "the file ends before its IEND chunk";
    if (size - pos < 8) error = "the file ends before its IEND chunk";
    return 0;
}

namespace {

// The layout the picture is decoded into: one index a byte stands for its RGB332 colour too,
// which the settings' -332 picks when the rows are converted.
struct Plan {
    RowTarget output = RowTarget::indices;
    unsigned colour_bytes = 3;              // RowTarget::colour: 3, or 4 with alpha
    PixelMode pixel_mode = PixelMode::raw;  // the pixel mode in effect once the picture is read
};

// A refusal: the driver names the input in its line.
Failure png_refusal(FailureKind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

bool index_image(const PngHeader& h) { return h.colour_type == 0 || h.colour_type == 3; }

bool valid_depth(const PngHeader& h) {
    const std::uint32_t d = h.bit_depth;
    switch (h.colour_type) {
        case 0: return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
        case 3: return d == 1 || d == 2 || d == 4 || d == 8;
        case 2:
        case 4:
        case 6: return d == 8 || d == 16;
        default: return false;
    }
}

// What the settings ask of this picture; false with the refusal when they ask nothing it can give.
bool plan_for(const RunSettings& s, const PngHeader& h, Plan& plan, Failure& failure) {
    const bool indexed = index_image(h);
    plan.pixel_mode = s.pixel_mode;
    if (s.raw32_mode) {
        if (s.pixel_mode != PixelMode::raw) {
            failure = png_refusal(FailureKind::unsupported_png, "-B32 together with a pixel mode");
            return false;
        }
        plan.output = RowTarget::bgra;
        return true;
    }
    switch (s.pixel_mode) {
        case PixelMode::automatic:
            if (indexed && h.bit_depth <= 4) {
                plan.output = RowTarget::nibbles;
                plan.pixel_mode = PixelMode::bits4;
            } else if (indexed) {
                plan.output = RowTarget::indices;
                plan.pixel_mode = PixelMode::bits8;
            } else {
                plan.output = RowTarget::rgb565;
                plan.pixel_mode = PixelMode::bits24;
            }
            return true;
        case PixelMode::bits8:
        case PixelMode::bits4:
            // A colour image's pixels go to the colour stage, which numbers or reduces them;
            // their alpha only when transparent pixels are to be told apart.
            if (indexed) {
                plan.output =
                    s.pixel_mode == PixelMode::bits8 ? RowTarget::indices : RowTarget::nibbles;
            } else {
                plan.output = RowTarget::colour;
                const bool alpha = h.colour_type == 4 || h.colour_type == 6;
                plan.colour_bytes = alpha && s.transparent >= 0 ? 4 : 3;
            }
            return true;
        case PixelMode::bits24:
        case PixelMode::bits32: plan.output = RowTarget::rgb565; return true;
        case PixelMode::raw:
        case PixelMode::stored: break;
    }
    failure = png_refusal(FailureKind::unsupported_png, "no pixel mode");
    return false;
}

std::uint64_t output_bytes(const Plan& plan, std::uint64_t pixels) {
    switch (plan.output) {
        case RowTarget::colour: return plan.colour_bytes * pixels;
        case RowTarget::nibbles: return (pixels + 1) / 2;
        case RowTarget::indices:
        case RowTarget::rgb332: return pixels;
        case RowTarget::rgb565: return 2 * pixels;
        case RowTarget::bgra: return 4 * pixels;
    }
    return 0;
}

// The pixels of a decoded row that have the picture's one transparent colour (its tRNS chunk),
// compared at the file's full bit depth: 1 for such a pixel, a byte each, for the row converter.
class KeyedPixels {
public:
    KeyedPixels(const PngRowLayout& layout, const PngColourKey& key, std::size_t width)
        : layout_(layout), key_(key), width_(width), mask_(key.present ? width : 0) {}

    // The mask of `row`, or nullptr when the picture has no transparent colour.
    const std::uint8_t* of(const std::uint8_t* row) {
        if (!key_.present) return nullptr;
        std::uint8_t* m = mask_.data();
        const unsigned step = layout_.step;
        if (layout_.indices && layout_.bits < 8) {
            const unsigned bits = layout_.bits, per_byte = 8 / bits, top = (1u << bits) - 1;
            for (std::size_t x = 0; x < width_; ++x) {
                const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % per_byte));
                m[x] = ((unsigned{row[x / per_byte]} >> shift) & top) == key_.grey ? 1 : 0;
            }
        } else if (layout_.indices) {
            for (std::size_t x = 0; x < width_; ++x) {
                m[x] = sample(row + x * step + layout_.red) == key_.grey ? 1 : 0;
            }
        } else {
            for (std::size_t x = 0; x < width_; ++x) {
                const std::uint8_t* p = row + x * step;
                m[x] = sample(p + layout_.red) == key_.red &&
                               sample(p + layout_.green) == key_.green &&
                               sample(p + layout_.blue) == key_.blue
                           ? 1
                           : 0;
            }
        }
        return m;
    }

private:
    // A 16-bit sample whose high byte is at `p`, or an 8-bit one.
    std::uint32_t sample(const std::uint8_t* p) const {
        return layout_.low == 0 ? *p : std::uint32_t{*p} << 8 | p[layout_.low];
    }

    const PngRowLayout& layout_;
    const PngColourKey& key_;
    std::size_t width_;
    std::vector<std::uint8_t> mask_;
};

// How the decoder's rows hold their pixels, for the row converter.
RowSource row_source_of(const PngRowLayout& l) {
    RowSource s;
    s.indices = l.indices;
    s.bits = l.bits;
    s.step = l.step;
    s.red = l.red;
    s.green = l.green;
    s.blue = l.blue;
    s.alpha = l.alpha == kNoAlpha ? kNoChannel : l.alpha;
    return s;
}

// The colour table of an index image: the palette, or the grey levels.
void fill_index_table(const PngHeader& h, const PngPalette& palette, Picture& picture) {
    std::uint8_t(&table)[1024] = picture.colour_table;
    std::memset(table, 0, sizeof table);
    if (h.colour_type == 3) {
        for (std::uint32_t i = 0; i < palette.entries; ++i) {
            table[4 * i] = palette.rgba[i][2];
            table[4 * i + 1] = palette.rgba[i][1];
            table[4 * i + 2] = palette.rgba[i][0];
            picture.transparent_entry[i] = palette.rgba[i][3] < 128;
        }
        picture.colour_count = palette.entries;
        return;
    }
    // A 16-bit sample is read by its high byte, as 256 levels.
    const unsigned depth = h.bit_depth < 8 ? h.bit_depth : 8;
    const unsigned top = (1u << depth) - 1;
    picture.colour_count = top + 1;
    for (unsigned v = 0; v <= top; ++v) {
        const auto level = static_cast<std::uint8_t>(v * 255 / top);
        table[4 * v] = table[4 * v + 1] = table[4 * v + 2] = level;
    }
}

struct DecoderCloser {
    void operator()(PngDecoder* d) const { png_decoder_close(d); }
};

}  // namespace

bool is_png(const ImageBuffer& buf) { return claims_png({buf.data, buf.loaded}); }

bool claims_png(std::span<const std::uint8_t> file) {
    return file.size() >= sizeof kSignature &&
           std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

ImageFacts describe_png(std::span<const std::uint8_t> file) {
    ImageFacts f;
    f.kind = "png";
    f.known_header = true;
    // IHDR's bit depth and colour type, where a PNG keeps them.
    const std::uint32_t type = file.size() >= 26 ? file[25] : 256u;
    if (type != 256u) {
        f.bit_depth = file[24];
        switch (type) {
            case 0: f.colour_type = "grey"; break;
            case 2: f.colour_type = "rgb"; break;
            case 3: f.colour_type = "palette"; break;
            case 4: f.colour_type = "grey_alpha"; break;
            case 6: f.colour_type = "rgba"; break;
            default: break;
        }
    }
    // Grey and palette pictures are index images: -b8 keeps their indices.
    f.convert_option = type == 0 || type == 3 ? "-b8" : "-b24";
    if (file.size() >= 24 && std::memcmp(file.data() + 12, "IHDR", 4) == 0) {
        f.width = be32(file.data() + 16);
        f.height = be32(file.data() + 20);
    }
    return f;
}

namespace {

// The IHDR chunk, which must come first: its fields decide the refusals made before decoding.
bool read_header(const ImageBuffer& buf, PngHeader& h, Failure& failure) {
    const std::uint8_t* d = buf.data;
    if (buf.loaded < 33 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) {
        failure = png_refusal(FailureKind::bad_png, "no IHDR chunk at the start");
        return false;
    }
    h.width = be32(d + 16);
    h.height = be32(d + 20);
    h.bit_depth = d[24];
    h.colour_type = d[25];
    h.interlaced = d[28] != 0;
    if (h.width < 1 || h.width > kLargestSide || h.height < 1 || h.height > kLargestSide) {
        failure = png_refusal(FailureKind::unsupported_png, "");
        return false;
    }
    if (!valid_depth(h)) {
        char words[64];
        std::snprintf(words, sizeof words, "bit depth %u with colour type %u", h.bit_depth,
                      h.colour_type);
        failure = png_refusal(FailureKind::bad_png, words);
        return false;
    }
    return true;
}

// Where the output and the decoder's working space lie in the buffer.
struct Areas {
    std::uint64_t out_offset = 0;
    std::uint64_t out_bytes = 0;
    std::uint64_t scratch_offset = 0;
    std::uint64_t scratch_bytes = 0;
};

// The output and the decoder's working space follow the file; a picture they would not fit is
// refused before anything is decoded or allocated. The working space (the decoded rows of an
// interlaced image) lies under the output, placed so that the output of the rows handed over
// so far always ends before the next row still to be handed over: at the output's offset when
// an output row is shorter than a decoded one, else as far on as the output is longer in all.
// Both together then take the larger of the two, plus a margin for the half byte a 4-bit
// output may run ahead.
bool place_areas(const ImageBuffer& buf, const PngHeader& h, const Plan& plan, Areas& a,
                 Failure& failure) {
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    a.out_offset = align_up(buf.loaded);
    a.out_bytes = output_bytes(plan, pixels);
    a.scratch_bytes = png_decoder_scratch_bytes(h);
    a.scratch_offset =
        a.scratch_bytes == 0
            ? a.out_offset
            : a.out_offset + (a.out_bytes > a.scratch_bytes ? a.out_bytes - a.scratch_bytes : 0) +
                  kAreaAlignment;
    const std::uint64_t needed =
        std::max(a.out_offset + a.out_bytes, a.scratch_offset + a.scratch_bytes);
    if (needed > buf.capacity) {
        char words[160];
        std::snprintf(words, sizeof words,
                      "%u x %u pixels need %llu bytes beside the file, %llu are free", h.width,
                      h.height, static_cast<unsigned long long>(needed - a.out_offset),
                      static_cast<unsigned long long>(
                          buf.capacity > a.out_offset ? buf.capacity - a.out_offset : 0));
        failure = png_refusal(FailureKind::too_large_png, words);
        return false;
    }
    return true;
}

// A decoder that keeps a copy of its own is bounded too, before it is asked.
bool decoder_copy_fits(const PngHeader& h, Failure& failure) {
    const PngDecoderCopy copy = png_decoder_copy(h);
    if (copy.bytes <= copy.limit) return true;
    char words[160];
    std::snprintf(words, sizeof words,
                  "%u x %u pixels need %llu bytes in the decoder, at most %llu are allowed",
                  h.width, h.height, static_cast<unsigned long long>(copy.bytes),
                  static_cast<unsigned long long>(copy.limit));
    failure = png_refusal(FailureKind::too_large_png, words);
    return false;
}

// Decodes every row and writes the output as the rows arrive.
bool decode_rows(const RunSettings& settings, PngDecoder& decoder, const PngHeader& h,
                 const PngRowLayout& layout, const PngPalette& palette, const PngColourKey& key,
                 const Plan& plan, std::uint8_t* out, Picture& result, Failure& failure) {
    // The row and the writer's index row are the only allocations; neither is larger than a
    // row of 65535 pixels. Running out of memory is reported like any refusal rather than
    // thrown past this reader.
    std::string error;
    try {
        std::vector<std::uint8_t> row(layout.row_bytes);
        RowConversion c;
        c.target =
            plan.output == RowTarget::indices && settings.rgb332 ? RowTarget::rgb332 : plan.output;
        c.colour_bytes = plan.colour_bytes;
        c.width = h.width;
        c.table = result.colour_table;
        c.transparent_entry = result.transparent_entry;
        std::uint8_t alpha[256];
        for (unsigned i = 0; i < 256; ++i)
            alpha[i] = i < palette.entries ? palette.rgba[i][3] : 255;
        c.entry_alpha = alpha;
        c.dither = settings.dither;
        c.transparent = settings.transparent;
        c.find_index_above_15 = true;
        // Without --transparent the pixels the file marks transparent are converted like the
        // others; they are counted for the warning that says so. -B32 keeps their alpha.
        c.count_transparent =
            !settings.whole_picture && settings.transparent < 0 && c.target != RowTarget::bgra &&
            (layout.alpha != kNoAlpha || key.present ||
             std::any_of(std::begin(result.transparent_entry), std::end(result.transparent_entry),
                         [](bool t) { return t; }));
        RowConverter writer(c, row_source_of(layout), out);
        KeyedPixels keyed(layout, key, h.width);
        // The key matters to an alpha byte, to --transparent on colour pixels, and to the count.
        const bool use_key = c.target == RowTarget::bgra || !layout.indices || c.count_transparent;
        for (std::uint32_t y = 0; y < h.height; ++y) {
            if (!png_decoder_next_row(decoder, row.data(), error)) {
                failure = png_refusal(FailureKind::bad_png, error);
                return false;
            }
            writer.put(row.data(), y, use_key ? keyed.of(row.data()) : nullptr);
        }
        writer.finish();
        result.transparent_pixels = writer.transparent_pixels();
        if (const IndexAbove15& wide = writer.index_above_15(); wide.found) {
            failure = png_refusal(FailureKind::index_above_15, "");
            failure.numbers[0] = wide.x;
            failure.numbers[1] = wide.y;
            failure.numbers[2] = wide.index;
            return false;
        }
    } catch (const std::bad_alloc&) {
        failure = png_refusal(FailureKind::too_large_png, "out of memory");
        return false;
    }
    return true;
}

// The layout the plan's output gives, and its bits a pixel.
PixelLayout layout_of(const Plan& plan, bool rgb332, std::uint32_t& bits_per_pixel) {
    switch (plan.output) {
        case RowTarget::nibbles: bits_per_pixel = 4; return PixelLayout::nibbles;
        case RowTarget::indices:
        case RowTarget::rgb332:
            bits_per_pixel = 8;
            return rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
        case RowTarget::rgb565: bits_per_pixel = 16; return PixelLayout::rgb565;
        // A PNG's fourth byte is its alpha.
        case RowTarget::bgra: bits_per_pixel = 32; return PixelLayout::bgra32;
        case RowTarget::colour: bits_per_pixel = 8 * plan.colour_bytes; return PixelLayout::colour;
    }
    return PixelLayout::raw;
}

}  // namespace

bool read_png(const RunSettings& asked, ImageBuffer& buf, ImageResult& image, Failure& failure) {
    PngHeader h;
    if (!read_header(buf, h, failure)) return false;
    Plan plan;
    if (!plan_for(asked, h, plan, failure)) return false;
    // A picture left whole keeps its indices and colours as they are, with the alpha: the
    // settings that change pixels apply when it is converted later.
    RunSettings settings = asked;
    if (asked.whole_picture) {
        settings.rgb332 = false;
        settings.dither = false;
        settings.transparent = -1;
        plan.output = index_image(h) ? RowTarget::indices : RowTarget::colour;
        plan.colour_bytes = h.colour_type == 4 || h.colour_type == 6 ? 4 : 3;
    }
    Areas areas;
    // The decoder's own copy (the Windows build's) is the first bound: a picture beyond it
    // cannot be decoded in any mode.
    if (!decoder_copy_fits(h, failure)) return false;
    if (!place_areas(buf, h, plan, areas, failure)) return false;

    // The decoders see only the chunks the tool uses; every chunk's CRC is checked first.
    PngColourKey key;
    std::string error;
    const std::size_t kept =
        keep_used_chunks(buf.data, buf.loaded, key, error, PIXPORT_FUZZ_SKIP_CHECKSUMS == 0);
    if (kept == 0) {
        failure = png_refusal(FailureKind::bad_png, error);
        return false;
    }

    // With --transparent, an RGB picture's transparent colour tells its pixels apart as an
    // alpha channel would: the colour stage then gets them with an alpha byte.
    if (key.present && (asked.transparent >= 0 || asked.whole_picture) &&
        plan.output == RowTarget::colour && plan.colour_bytes == 3) {
        plan.colour_bytes = 4;
        if (!place_areas(buf, h, plan, areas, failure)) return false;
    }

    PngRowLayout layout;
    PngPalette palette;
    const std::unique_ptr<PngDecoder, DecoderCloser> decoder(png_decoder_open(
        {buf.data, kept}, h,
        {buf.data + areas.scratch_offset, static_cast<std::size_t>(areas.scratch_bytes)}, layout,
        palette, error));
    if (!decoder) {
        failure = png_refusal(FailureKind::bad_png, error);
        return false;
    }
    if (layout.indices != index_image(h)) {
        failure = png_refusal(FailureKind::unsupported_png,
                              "the decoder gives no indices for this picture");
        return false;
    }

    Picture result;
    result.width = static_cast<std::int32_t>(h.width);
    result.height = static_cast<std::int32_t>(h.height);
    result.row_order = RowOrder::top_down;
    result.pixel_offset = static_cast<std::uint32_t>(areas.out_offset);
    if (index_image(h)) fill_index_table(h, palette, result);
    // A grey picture's transparent level is an index like a palette entry with tRNS (a 16-bit
    // level has no index of its own: its index is the high byte).
    if (h.colour_type == 0 && key.present && h.bit_depth <= 8) {
        result.transparent_entry[key.grey & 0xFF] = true;
    }
    if (plan.output == RowTarget::colour) result.colour_bytes = plan.colour_bytes;
    if (!decode_rows(settings, *decoder, h, layout, palette, key, plan, buf.data + areas.out_offset,
                     result, failure)) {
        return false;
    }

    const PixelLayout made = layout_of(plan, settings.rgb332, result.bits_per_pixel);
    result.row_stride =
        static_cast<std::uint32_t>(std::uint64_t{h.width} * result.bits_per_pixel / 8);
    image.offset = static_cast<std::uint32_t>(areas.out_offset);
    image.len = static_cast<std::uint32_t>(areas.out_bytes);
    image.pixel_mode = plan.pixel_mode;
    image.layout = made;
    image.picture = result;
    return true;
}

}  // namespace pixport
