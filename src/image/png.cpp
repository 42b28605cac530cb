#include "image/png.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/device_colour.h"
#include "core/dither.h"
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

// The device layouts a PNG is decoded into.
enum class Output {
    nibbles,  // two indices a byte, the left one in the low nibble, packed on across row ends
    indices,  // one index a byte (or its RGB332 colour)
    rgb565,   // two bytes a pixel, little-endian
    bgra,     // blue, green, red, alpha
    colour,   // red, green, blue (and alpha) for the colour stage
};

struct Plan {
    Output output = Output::indices;
    unsigned colour_bytes = 3;              // Output::colour: 3, or 4 with alpha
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
        plan.output = Output::bgra;
        return true;
    }
    switch (s.pixel_mode) {
        case PixelMode::automatic:
            if (indexed && h.bit_depth <= 4) {
                plan.output = Output::nibbles;
                plan.pixel_mode = PixelMode::bits4;
            } else if (indexed) {
                plan.output = Output::indices;
                plan.pixel_mode = PixelMode::bits8;
            } else {
                plan.output = Output::rgb565;
                plan.pixel_mode = PixelMode::bits24;
            }
            return true;
        case PixelMode::bits8:
        case PixelMode::bits4:
            // A colour image's pixels go to the colour stage, which numbers or reduces them;
            // their alpha only when transparent pixels are to be told apart.
            if (indexed) {
                plan.output = s.pixel_mode == PixelMode::bits8 ? Output::indices : Output::nibbles;
            } else {
                plan.output = Output::colour;
                const bool alpha = h.colour_type == 4 || h.colour_type == 6;
                plan.colour_bytes = alpha && s.transparent >= 0 ? 4 : 3;
            }
            return true;
        case PixelMode::bits24:
        case PixelMode::bits32: plan.output = Output::rgb565; return true;
        case PixelMode::raw:
        case PixelMode::stored: break;
    }
    failure = png_refusal(FailureKind::unsupported_png, "no pixel mode");
    return false;
}

std::uint64_t output_bytes(const Plan& plan, std::uint64_t pixels) {
    switch (plan.output) {
        case Output::colour: return plan.colour_bytes * pixels;
        case Output::nibbles: return (pixels + 1) / 2;
        case Output::indices: return pixels;
        case Output::rgb565: return 2 * pixels;
        case Output::bgra: return 4 * pixels;
    }
    return 0;
}

// Writes the output as the decoded rows arrive, one pass over each row.
class RowWriter {
public:
    RowWriter(const Plan& plan, bool rgb332, bool dither, std::int32_t transparent,
              std::uint8_t* out, std::size_t width, const PngRowLayout& layout, Picture& picture,
              const PngPalette& palette, const PngColourKey& key)
        : plan_(plan), rgb332_(rgb332), dither_(dither), transparent_(transparent), out_(out),
          width_(width), layout_(layout), key_(key), table_(picture.colour_table),
          keyed_(picture.transparent_entry), indices_(width) {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned b = table_[4 * i], g = table_[4 * i + 1], r = table_[4 * i + 2];
            const unsigned a = i < palette.entries ? palette.rgba[i][3] : 255u;
            lut332_[i] = rgb332_of(r, g, b);
            lut565_[i] = rgb565_of(r, g, b);
            if (transparent >= 0 && keyed_[i]) {
                // --transparent: the entry's pixels become the value asked for.
                lut332_[i] = static_cast<std::uint8_t>(transparent);
                lut565_[i] = static_cast<std::uint16_t>(transparent);
            }
            const std::uint8_t bgra[4] = {table_[4 * i], table_[4 * i + 1], table_[4 * i + 2],
                                          static_cast<std::uint8_t>(a)};
            std::memcpy(lutbgra_[i], bgra, 4);
        }
    }

    // Takes one decoded row.
    void take(const std::uint8_t* row) {
        std::uint8_t* bgra = out_ + 4 * pixel_;
        take_row(row);
        if (plan_.output == Output::bgra && key_.present) clear_keyed_alpha(row, bgra);
    }

    void take_row(const std::uint8_t* row) {
        if (layout_.indices) {
            put_indices(unpack(row));
        } else if (plan_.output == Output::colour) {
            put_colour(row);
        } else if (plan_.output == Output::rgb565) {
            put_rgb565(row);
        } else {
            put_bgra(row);
        }
    }

    // Pairs an odd last pixel with 0.
    void finish() {
        if (plan_.output == Output::nibbles && pixel_ % 2 != 0) out_[pixel_ / 2] = pending_;
    }

    const IndexAbove15& index_above_15() const { return above15_; }

private:
    // A 16-bit sample whose high byte is at `p`, or an 8-bit one.
    std::uint32_t sample(const std::uint8_t* p) const {
        return layout_.low == 0 ? *p : std::uint32_t{*p} << 8 | p[layout_.low];
    }

    // Pixels equal to the transparent colour, compared at the file's full bit depth, get alpha
    // 0; the others keep 255.
    void clear_keyed_alpha(const std::uint8_t* row, std::uint8_t* bgra) {
        const unsigned step = layout_.step;
        if (layout_.indices) {
            if (layout_.bits < 8) {
                const std::uint8_t* idx = unpack(row);
                for (std::size_t x = 0; x < width_; ++x) {
                    if (idx[x] == key_.grey) bgra[4 * x + 3] = 0;
                }
                return;
            }
            for (std::size_t x = 0; x < width_; ++x) {
                if (sample(row + x * step + layout_.red) == key_.grey) bgra[4 * x + 3] = 0;
            }
            return;
        }
        for (std::size_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + x * step;
            if (sample(p + layout_.red) == key_.red && sample(p + layout_.green) == key_.green &&
                sample(p + layout_.blue) == key_.blue) {
                bgra[4 * x + 3] = 0;
            }
        }
    }

    // The row's indices, one byte each.
    const std::uint8_t* unpack(const std::uint8_t* row) {
        const unsigned bits = layout_.bits;
        if (bits == 8 && layout_.step == 1) return row;
        std::uint8_t* idx = indices_.data();
        if (bits == 8) {
            const std::uint8_t* p = row + layout_.red;
            for (std::size_t x = 0; x < width_; ++x) idx[x] = p[x * layout_.step];
            return idx;
        }
        const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
        for (std::size_t x = 0; x < width_; ++x) {
            const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % per_byte));
            idx[x] = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
        }
        return idx;
    }

    void put_indices(const std::uint8_t* idx) {
        if (plan_.output == Output::indices) {
            std::uint8_t* o = out_ + pixel_;
            if (rgb332_ && dither_) {
                // Each pixel's colour-table entry, dithered by its place.
                const std::size_t y = pixel_ / width_;
                for (std::size_t x = 0; x < width_; ++x) {
                    const std::uint8_t* c = table_ + 4 * idx[x];
                    o[x] = is_keyed(idx[x]) ? lut332_[idx[x]]
                                            : rgb332_of(dithered(c[2], dither_offset(x, y, 5)),
                                                        dithered(c[1], dither_offset(x, y, 5)),
                                                        dithered(c[0], dither_offset(x, y, 6)));
                }
            } else if (rgb332_) {
                for (std::size_t x = 0; x < width_; ++x) o[x] = lut332_[idx[x]];
            } else {
                std::memcpy(o, idx, width_);
            }
            pixel_ += width_;
        } else if (plan_.output == Output::nibbles) {
            // An index above 15 would spill into its neighbour's nibble: the first one found
            // refuses the picture once it is decoded.
            if (!above15_.found) {
                for (std::size_t x = 0; x < width_; ++x) {
                    if (idx[x] > 15) {
                        above15_ = {true, static_cast<std::uint32_t>(x),
                                    static_cast<std::uint32_t>(pixel_ / width_), idx[x]};
                        break;
                    }
                }
            }
            // As an 8-bit image packs: left + 16 x right, modulo 256, on across row ends.
            for (std::size_t x = 0; x < width_; ++x, ++pixel_) {
                if (pixel_ % 2 == 0) {
                    pending_ = idx[x];
                } else {
                    out_[pixel_ / 2] = static_cast<std::uint8_t>(pending_ + 16 * idx[x]);
                }
            }
        } else if (plan_.output == Output::rgb565) {
            std::uint8_t* o = out_ + 2 * pixel_;
            const std::size_t y = pixel_ / width_;
            for (std::size_t x = 0; x < width_; ++x) {
                const std::uint8_t* c = table_ + 4 * idx[x];
                const std::uint16_t v = dither_ && !is_keyed(idx[x])
                                            ? dithered_rgb565(c[2], c[1], c[0], x, y)
                                            : lut565_[idx[x]];
                o[2 * x] = static_cast<std::uint8_t>(v);
                o[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            pixel_ += width_;
        } else {
            std::uint8_t* o = out_ + 4 * pixel_;
            for (std::size_t x = 0; x < width_; ++x) std::memcpy(o + 4 * x, lutbgra_[idx[x]], 4);
            pixel_ += width_;
        }
    }

    bool is_keyed(unsigned index) const { return transparent_ >= 0 && keyed_[index]; }

    // Whether a colour pixel without alpha has the file's transparent colour (tRNS of an RGB
    // picture), compared at the file's full bit depth.
    bool keyed_colour(const std::uint8_t* p) const {
        return key_.present && sample(p + layout_.red) == key_.red &&
               sample(p + layout_.green) == key_.green && sample(p + layout_.blue) == key_.blue;
    }

    // Red, green, blue (and alpha) a pixel for the colour stage.
    void put_colour(const std::uint8_t* row) {
        const unsigned bytes = plan_.colour_bytes;
        std::uint8_t* o = out_ + bytes * pixel_;
        const unsigned step = layout_.step, r = layout_.red, g = layout_.green, b = layout_.blue;
        const unsigned a = layout_.alpha;
        for (std::size_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + x * step;
            std::uint8_t* q = o + bytes * x;
            q[0] = p[r];
            q[1] = p[g];
            q[2] = p[b];
            if (bytes == 4) q[3] = a != kNoAlpha ? p[a] : keyed_colour(p) ? 0 : 255;
        }
        pixel_ += width_;
    }

    // Three bytes red, green, blue: the common case, its offsets known to the compiler.
    void put_rgb565(const std::uint8_t* row) {
        std::uint8_t* o = out_ + 2 * pixel_;
        const unsigned step = layout_.step, r = layout_.red, g = layout_.green, b = layout_.blue;
        const bool rgb_order = r == 0 && g == 1 && b == 2;
        if (transparent_ >= 0 && (layout_.alpha != kNoAlpha || key_.present)) {
            // --transparent: a pixel whose alpha is below 128, or that has the colour of the
            // file's transparent colour, becomes the value asked for.
            const unsigned a = layout_.alpha;
            const std::size_t y = pixel_ / width_;
            for (std::size_t x = 0; x < width_; ++x) {
                const std::uint8_t* p = row + x * step;
                const bool clear = a != kNoAlpha ? p[a] < 128 : keyed_colour(p);
                const std::uint16_t v = clear     ? static_cast<std::uint16_t>(transparent_)
                                        : dither_ ? dithered_rgb565(p[r], p[g], p[b], x, y)
                                                  : rgb565_of(p[r], p[g], p[b]);
                o[2 * x] = static_cast<std::uint8_t>(v);
                o[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        } else if (dither_) {
            const std::size_t y = pixel_ / width_;
            for (std::size_t x = 0; x < width_; ++x) {
                const std::uint8_t* p = row + x * step;
                const std::uint16_t v = dithered_rgb565(p[r], p[g], p[b], x, y);
                o[2 * x] = static_cast<std::uint8_t>(v);
                o[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        } else if (step == 3 && rgb_order) {
            rgb565_row<3, 0, 1, 2>(o, row);
        } else if (step == 4 && rgb_order) {
            rgb565_row<4, 0, 1, 2>(o, row);
        } else {
            for (std::size_t x = 0; x < width_; ++x) {
                const std::uint8_t* p = row + x * step;
                const std::uint16_t v = rgb565_of(p[r], p[g], p[b]);
                o[2 * x] = static_cast<std::uint8_t>(v);
                o[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        pixel_ += width_;
    }

    static std::uint16_t dithered_rgb565(unsigned r, unsigned g, unsigned b, std::size_t x,
                                         std::size_t y) {
        return rgb565_of(dithered(r, dither_offset(x, y, 3)), dithered(g, dither_offset(x, y, 2)),
                         dithered(b, dither_offset(x, y, 3)));
    }

    template <unsigned Step, unsigned R, unsigned G, unsigned B>
    void rgb565_row(std::uint8_t* o, const std::uint8_t* row) const {
        for (std::size_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + x * Step;
            const std::uint16_t v = rgb565_of(p[R], p[G], p[B]);
            o[2 * x] = static_cast<std::uint8_t>(v);
            o[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }

    void put_bgra(const std::uint8_t* row) {
        std::uint8_t* o = out_ + 4 * pixel_;
        const unsigned step = layout_.step, r = layout_.red, g = layout_.green, b = layout_.blue;
        const unsigned a = layout_.alpha;
        for (std::size_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + x * step;
            o[4 * x] = p[b];
            o[4 * x + 1] = p[g];
            o[4 * x + 2] = p[r];
            o[4 * x + 3] = a == kNoAlpha ? 255 : p[a];
        }
        pixel_ += width_;
    }

    const Plan& plan_;
    bool rgb332_;
    bool dither_;               // ordered dithering before RGB565 and RGB332 drop bits
    std::int32_t transparent_;  // --transparent's value, or -1
    std::uint8_t* out_;
    std::size_t width_;
    const PngRowLayout& layout_;
    const PngColourKey& key_;
    std::uint8_t (&table_)[1024];
    const bool (&keyed_)[256];  // the entries whose pixels are transparent
    std::vector<std::uint8_t> indices_;
    std::uint8_t lut332_[256] = {};
    std::uint16_t lut565_[256] = {};
    std::uint8_t lutbgra_[256][4] = {};
    std::uint64_t pixel_ = 0;   // pixels written so far
    std::uint8_t pending_ = 0;  // a left pixel waiting for its partner
    IndexAbove15 above15_;      // the first index that 4 bits cannot hold
};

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

bool is_png(const ImageBuffer& buf) {
    return buf.loaded >= sizeof kSignature &&
           std::memcmp(buf.data, kSignature, sizeof kSignature) == 0;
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
        RowWriter writer(plan, settings.rgb332, settings.dither, settings.transparent, out, h.width,
                         layout, result, palette, key);
        for (std::uint32_t y = 0; y < h.height; ++y) {
            if (!png_decoder_next_row(decoder, row.data(), error)) {
                failure = png_refusal(FailureKind::bad_png, error);
                return false;
            }
            writer.take(row.data());
        }
        writer.finish();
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
        case Output::nibbles: bits_per_pixel = 4; return PixelLayout::nibbles;
        case Output::indices:
            bits_per_pixel = 8;
            return rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
        case Output::rgb565: bits_per_pixel = 16; return PixelLayout::rgb565;
        // A PNG's fourth byte is its alpha.
        case Output::bgra: bits_per_pixel = 32; return PixelLayout::bgra32;
        case Output::colour: bits_per_pixel = 8 * plan.colour_bytes; return PixelLayout::colour;
    }
    return PixelLayout::raw;
}

}  // namespace

bool read_png(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure) {
    PngHeader h;
    if (!read_header(buf, h, failure)) return false;
    Plan plan;
    if (!plan_for(settings, h, plan, failure)) return false;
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
    if (key.present && settings.transparent >= 0 && plan.output == Output::colour &&
        plan.colour_bytes == 3) {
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
    if (plan.output == Output::colour) result.colour_bytes = plan.colour_bytes;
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
