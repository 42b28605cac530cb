/*
 * Reads a palette of up to 256 colours, in one of five forms that read_palette_file picks from the
 * file's first bytes. An indexed PNG or BMP image gives its own colour table, while any other
 * image gives its pixels' distinct colours in order of first appearance. JASC-PAL and GIMP text
 * palettes are read line by line, and a bare 1024-byte table is copied as it stands. Images go
 * through the tool's PNG and BMP readers, working on a zero-padded copy of the file. Entries are
 * stored blue, green, red and a fourth byte. On failure the palette is emptied except for its
 * form, and `reason` says why.
 */
#include "image/palette_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/picture.h"
#include "core/run_settings.h"
#include "image/bmp.h"
#include "image/png.h"

namespace pixport {

namespace {

// The most pixels an image read for its colours may have: its decoded pixels are held whole.
constexpr std::uint64_t kMostImagePixels = std::uint64_t{1} << 24;

// The colours of an image in order of first appearance, at most 256.
class DistinctColours {
public:
    explicit DistinctColours(PaletteColours& palette) : palette_(palette) {}

    // False once a colour past the 256th is seen.
    bool add(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        // The three 8-bit channels packed in 24 bits, red lowest.
        const std::uint32_t rgb = r | g << 8 | b << 16;
        // A run of equal pixels costs one comparison. The count test matters because last_ starts
        // at 0: a first black pixel still has to be added.
        if (rgb == last_ && palette_.count > 0) return true;
        last_ = rgb;
        // The multiplicative hash's top 10 bits pick one of 1024 slots, and collisions probe
        // onward. With at most 256 keys the table is never more than a quarter full, so the probe
        // always ends.
        std::uint32_t slot = (rgb * 2654435761u) >> (32 - kSlotBits);
        while (keys_[slot] != 0) {
            if (keys_[slot] == rgb + 1) return true;
            slot = (slot + 1) & (kSlots - 1);
        }
        // The limit is checked only after the lookup, so colours already present still succeed
        // once 256 are held.
        if (palette_.count == kMostPaletteColours) return false;
        // Stored plus one, so black (0) is told apart from a free slot.
        keys_[slot] = rgb + 1;
        std::uint8_t* e = palette_.colour_table + 4 * palette_.count++;
        e[0] = static_cast<std::uint8_t>(b);
        e[1] = static_cast<std::uint8_t>(g);
        e[2] = static_cast<std::uint8_t>(r);
        return true;
    }

private:
    static constexpr unsigned kSlotBits = 10;
    static constexpr std::uint32_t kSlots = 1u << kSlotBits;
    PaletteColours& palette_;
    std::uint32_t keys_[kSlots] = {};  // colour + 1; 0 marks a free slot
    std::uint32_t last_ = 0;
};

constexpr const char* kTooManyColours = "the image has more than 256 colours";

// The text forms, line by line; a line's end may be LF or CR LF.
class Lines {
public:
    explicit Lines(std::span<const std::uint8_t> file)
        : text_(reinterpret_cast<const char*>(file.data()), file.size()) {}

    // A last line without LF is still returned. After a final LF there is no extra empty line,
    // since at_ then equals the size. For example, "a\nb\n" gives "a" and "b", then false.
    bool next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(at_, end - at_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at_ = end + 1;
        ++number_;
        return true;
    }
    unsigned number() const { return number_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    unsigned number_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

// A decimal number of at most `limit` at the start of `s` (after blanks); the rest after it.
bool take_number(std::string_view& s, std::uint32_t limit, std::uint32_t& value) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    std::size_t n = 0;
    std::uint32_t v = 0;
    // The limit is checked after each digit, so the value never overflows for the limits used here
    // (255 and 100000). For example, "300" fails at its third digit when the limit is 255.
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        v = 10 * v + static_cast<std::uint32_t>(s[n] - '0');
        if (v > limit) return false;
        ++n;
    }
    // A number must end at a blank or at the line's end, so "12x" and a sign are refused.
    if (n == 0 || (n < s.size() && !is_space(s[n]))) return false;
    value = v;
    s.remove_prefix(n);
    return true;
}

bool only_blanks(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_space(c); });
}

std::string quoted_line(const char* form, unsigned number, std::string_view line,
                        const char* what) {
    // At most 40 characters of the line are quoted.
    std::string shown(line.substr(0, 40));
    char head[64];
    std::snprintf(head, sizeof head, "%s line %u: '", form, number);
    return head + shown + "' " + what;
}

// "r g b" at the start of the line; with `names`, anything may follow after a blank.
bool take_colour(std::string_view line, bool names, PaletteColours& palette) {
    std::uint32_t r = 0, g = 0, b = 0;
    if (!take_number(line, 255, r) || !take_number(line, 255, g) || !take_number(line, 255, b)) {
        return false;
    }
    // The GIMP form allows a name after the third number because take_number already requires a
    // blank to end it.
    if (!names && !only_blanks(line)) return false;
    // No bound is checked here. read_jasc keeps the count at most 256, and read_gimp tests it
    // before each call.
    std::uint8_t* e = palette.colour_table + 4 * palette.count++;
    e[0] = static_cast<std::uint8_t>(b);
    e[1] = static_cast<std::uint8_t>(g);
    e[2] = static_cast<std::uint8_t>(r);
    return true;
}

bool read_jasc(std::span<const std::uint8_t> file, PaletteColours& palette, std::string& reason) {
    Lines lines(file);
    std::string_view line;
    // The first line has already been matched by read_palette_file.
    lines.next(line);  // "JASC-PAL"
    if (!lines.next(line) || line != "0100") {
        reason = "JASC-PAL: the second line is not the version 0100";
        return false;
    }
    std::uint32_t count = 0;
    std::string_view count_text;
    // The limit of 100000 lets a count such as 300 be refused with its number, rather than as no
    // count at all.
    if (!lines.next(count_text) || !take_number(count_text, 100000, count) ||
        !only_blanks(count_text) || count == 0) {
        reason = "JASC-PAL: the third line is not a count of colours";
        return false;
    }
    if (count > kMostPaletteColours) {
        reason = "JASC-PAL: " + std::to_string(count) + " colours, at most 256 are read";
        return false;
    }
    // Blank lines are not skipped among the colours: take_number finds no digit in them, and they
    // are refused.
    while (palette.count < count) {
        if (!lines.next(line)) {
            reason = "JASC-PAL: " + std::to_string(count) + " colours announced, " +
                     std::to_string(palette.count) + " given";
            return false;
        }
        if (!take_colour(line, false, palette)) {
            reason = quoted_line("JASC-PAL", lines.number(), line,
                                 "is not a colour (three numbers from 0 to 255)");
            return false;
        }
    }
    // After the announced colours, only blank lines may follow.
    while (lines.next(line)) {
        if (!only_blanks(line)) {
            reason = quoted_line("JASC-PAL", lines.number(), line, "follows the last colour");
            return false;
        }
    }
    return true;
}

bool read_gimp(std::span<const std::uint8_t> file, PaletteColours& palette, std::string& reason) {
    Lines lines(file);
    std::string_view line;
    lines.next(line);  // "GIMP Palette"
    // Blank lines, comments, and the Name: and Columns: lines may appear anywhere and are skipped.
    while (lines.next(line)) {
        std::string_view rest = line;
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '#' || rest.starts_with("Name:") ||
            rest.starts_with("Columns:")) {
            continue;
        }
        if (palette.count == kMostPaletteColours) {
            reason = "GIMP Palette: more than 256 colours";
            return false;
        }
        if (!take_colour(line, true, palette)) {
            reason = quoted_line("GIMP Palette", lines.number(), line,
                                 "is not a colour (three numbers from 0 to 255, then a name)");
            return false;
        }
    }
    if (palette.count == 0) {
        reason = "GIMP Palette: no colours";
        return false;
    }
    return true;
}

// The buffer an image is read into, as the tool's own buffer holds an input: zero after it.
struct ImageCopy {
    std::vector<std::uint8_t> bytes;
    ImageBuffer buffer;
};

bool copy_image(std::span<const std::uint8_t> file, std::uint64_t capacity, ImageCopy& copy,
                std::string& reason) {
    try {
        // The whole capacity is zeroed, then the file is copied to its start. Callers pass a
        // capacity of at least the file's size.
        copy.bytes.assign(static_cast<std::size_t>(capacity), 0);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
    std::memcpy(copy.bytes.data(), file.data(), file.size());
    copy.buffer = {copy.bytes.data(), copy.bytes.size(), file.size()};
    return true;
}

bool read_png_palette(std::span<const std::uint8_t> file, PaletteColours& palette,
                      std::string& reason) {
    const std::uint8_t* d = file.data();
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
               std::uint32_t{d[at + 2]} << 8 | d[at + 3];
    };
    // The IHDR width and height lie at offsets 16 and 20, after the signature and the chunk's
    // length and type. A shorter file counts 0 pixels and is left to read_png to refuse. For
    // example, 4096x4096 (exactly 2^24) passes, while 4097x4096 is refused.
    const std::uint64_t pixels =
        file.size() >= 24 ? std::uint64_t{be32(16)} * be32(20) : std::uint64_t{0};
    if (pixels > kMostImagePixels) {
        reason = "PNG: an image of " + std::to_string(pixels) + " pixels is too large to read " +
                 "for its colours";
        return false;
    }
    // Room for the file, the decoded colours and an interlaced image's rows at 16 bits.
    ImageCopy copy;
    // For example, a 2000-byte file of 100x100 pixels gets 2000 + 256 + 120000 + 524288 = 646544
    // bytes.
    if (!copy_image(file, file.size() + 256 + 12 * pixels + 8 * 65536, copy, reason)) {
        return false;
    }
    RunSettings settings;
    settings.pixel_mode = PixelMode::bits8;
    ImageResult image;
    Failure failure;
    if (!read_png(settings, copy.buffer, image, failure)) {
        reason = "PNG: " + (failure.detail.empty() ? std::string("a size pixport does not read")
                                                   : failure.detail);
        return false;
    }
    const Picture& picture = image.picture;
    // Byte 25 is IHDR's colour type, and 3 marks an indexed PNG.
    if (picture.colour_bytes == 0 && d[25] == 3) {
        // An indexed PNG: its palette's entries in order.
        palette.count = std::min(picture.colour_count, kMostPaletteColours);
        std::memcpy(palette.colour_table, picture.colour_table, 4 * std::size_t{palette.count});
        return palette.count > 0;
    }
    DistinctColours colours(palette);
    // The decoded pixels begin at image.offset in the copy.
    const std::uint8_t* p = copy.bytes.data() + image.offset;
    const std::uint64_t count = std::uint64_t(picture.width) * std::uint64_t(picture.height);
    for (std::uint64_t i = 0; i < count; ++i) {
        bool ok;
        if (picture.colour_bytes == 0) {  // grey levels, through the table
            // Grey pixels are indices into a table stored blue, green, red, so e[2] is red.
            const std::uint8_t* e = picture.colour_table + 4 * p[i];
            ok = colours.add(e[2], e[1], e[0]);
        } else {
            const std::uint8_t* c = p + picture.colour_bytes * i;
            ok = colours.add(c[0], c[1], c[2]);
        }
        if (!ok) {
            reason = kTooManyColours;
            return false;
        }
    }
    return true;
}

bool read_bmp_palette(std::span<const std::uint8_t> file, PaletteColours& palette,
                      std::string& reason) {
    ImageCopy copy;
    if (!copy_image(file, file.size(), copy, reason)) return false;
    RunSettings settings;
    // Only the geometry is read. The pixels are then taken straight from the copy, through
    // pixel_offset and row_stride.
    settings.pixel_mode = PixelMode::automatic;
    ImageResult image;
    switch (read_bmp_geometry(settings, copy.buffer, image)) {
        case ImageStatus::ok: break;
        case ImageStatus::wrong_format: reason = "BMP: not a BMP header"; return false;
        case ImageStatus::unsupported:
            reason = "BMP: a kind of BMP pixport does not read";
            return false;
        case ImageStatus::truncated:
            reason = "BMP: the pixel rows do not lie inside the file";
            return false;
    }
    const Picture& picture = image.picture;
    const std::uint32_t bits = picture.bits_per_pixel;
    if (bits <= 8) {
        // Its colour table, as many entries as its pixels can number.
        palette.count = std::min(picture.colour_count, bits == 0 ? 0u : 1u << bits);
        std::memcpy(palette.colour_table, picture.colour_table, 4 * std::size_t{palette.count});
        // The fourth byte is cleared in every entry taken.
        for (std::uint32_t i = 0; i < palette.count; ++i) palette.colour_table[4 * i + 3] = 0;
        if (palette.count == 0) reason = "BMP: no colour table";
        return palette.count > 0;
    }
    if (bits != 16 && bits != 24 && bits != 32) {
        reason = "BMP: a bit count pixport does not read colours from";
        return false;
    }
    DistinctColours colours(palette);
    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    const std::size_t step = bits / 8;
    for (std::size_t y = 0; y < h; ++y) {
        // Rows are visited top-down, so a bottom-up file's first picture row is stored last. For
        // example, with h = 10, y = 0 reads stored row 9.
        const std::size_t stored = picture.row_order == RowOrder::bottom_up ? h - 1 - y : y;
        const std::uint8_t* row =
            copy.bytes.data() + picture.pixel_offset + stored * picture.row_stride;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* s = row + x * step;
            bool ok;
            if (bits == 16) {
                // A little-endian 16-bit pixel, split into channels by the picture's channel
                // masks.
                const std::uint32_t v = s[0] | std::uint32_t{s[1]} << 8;
                ok = colours.add(masked_channel(v, picture.channel_masks[0]),
                                 masked_channel(v, picture.channel_masks[1]),
                                 masked_channel(v, picture.channel_masks[2]));
            } else {
                // 24- and 32-bit pixels are stored blue, green, red, and a 32-bit pixel's fourth
                // byte is ignored.
                ok = colours.add(s[2], s[1], s[0]);
            }
            if (!ok) {
                reason = kTooManyColours;
                return false;
            }
        }
    }
    return true;
}

bool starts_with(std::span<const std::uint8_t> file, std::string_view text) {
    return file.size() >= text.size() && std::memcmp(file.data(), text.data(), text.size()) == 0;
}

// The first line is exactly `text` (before LF or CR LF, or the file's end).
bool first_line_is(std::span<const std::uint8_t> file, std::string_view text) {
    if (!starts_with(file, text)) return false;
    const std::size_t n = text.size();
    // A lone CR after the text does not end the line, so "JASC-PAL\rX" does not match.
    return file.size() == n || file[n] == '\n' ||
           (file[n] == '\r' && file.size() > n + 1 && file[n + 1] == '\n');
}

}  // namespace

bool read_palette_file(std::span<const std::uint8_t> file, PaletteColours& palette,
                       std::string& reason) {
    palette = PaletteColours{};
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bool ok = false;
    bool bmp_read = false;
    // The forms are tried in order: the PNG signature, the two text headers, "BM", and finally the
    // size of 1024 bytes.
    if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0) {
        palette.form = PaletteForm::png;
        ok = read_png_palette(file, palette, reason);
    } else if (first_line_is(file, "JASC-PAL")) {
        palette.form = PaletteForm::jasc;
        ok = read_jasc(file, palette, reason);
    } else if (first_line_is(file, "GIMP Palette")) {
        palette.form = PaletteForm::gimp;
        ok = read_gimp(file, palette, reason);
    } else if (starts_with(file, "BM") &&
               ((bmp_read = read_bmp_palette(file, palette, reason)) || file.size() != 1024)) {
        // A 1024-byte palette file whose first entry happens to read "BM" is no BMP.
        palette.form = PaletteForm::bmp;
        ok = bmp_read;
    } else if (file.size() == 1024) {
        palette = PaletteColours{};
        palette.form = PaletteForm::table_1024;
        // All 256 four-byte entries are taken exactly as stored, fourth bytes included.
        std::memcpy(palette.colour_table, file.data(), 1024);
        palette.count = kMostPaletteColours;
        ok = true;
    } else {
        reason =
            "not a JASC-PAL or GIMP palette, a PNG or BMP image, or a 1024-byte palette "
            "file (this one has " +
            std::to_string(file.size()) + " bytes)";
    }
    // A failed read may have filled some entries. Only the form is kept, so the caller can still
    // say which form was tried.
    if (!ok) {
        const PaletteForm form = palette.form;
        palette = PaletteColours{};
        palette.form = form;
    }
    return ok;
}

}  // namespace pixport
