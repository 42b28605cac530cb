/*
 * Plans and runs the last stage shared by readers whose decoder yields a whole picture.
 * plan_decoded_picture picks the row target from the settings, swaps width and height for quarter
 * turns, and lays out the image buffer as the loaded file, then the output area, then the
 * decoder's work area, each start rounded up to 64 bytes; it refuses when the end passes the
 * capacity. The reader decodes into the work area, then calls convert_decoded_picture with the
 * same plan. That call turns each row upright and feeds it to a RowConverter that writes the
 * output area; for an upright whole picture, it points the result at the work area itself.
 */
#include "image/decoded_picture.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <vector>

namespace pixport {

namespace {

// Each area of the image buffer starts on a multiple of this many bytes.
constexpr std::uint64_t kAreaAlignment = 64;

// Rounds up to the next multiple of 64, e.g. 1000 gives 1024 and 1024 stays 1024.
constexpr std::uint64_t align_up(std::uint64_t n) {
    return (n + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment;
}

Failure refusal(FailureKind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// Orientations 5 to 8 turn the picture a quarter: its width becomes its height.
bool turns_quarter(unsigned orientation) { return orientation >= 5 && orientation <= 8; }

// The output area's size for `pixels` pixels of the target; nibbles round up, so 5 pixels take 3
// bytes.
std::uint64_t output_bytes(RowTarget output, std::uint64_t pixels) {
    switch (output) {
        case RowTarget::colour: return 3 * pixels;
        case RowTarget::nibbles: return (pixels + 1) / 2;
        case RowTarget::indices:
        case RowTarget::rgb332: return pixels;
        case RowTarget::rgb565: return 2 * pixels;
        case RowTarget::bgra: return 4 * pixels;
    }
    return 0;
}

// Maps the settings to a row target and the pixel mode the result reports. Automatic mode picks
// the narrowest layout the picture allows: nibbles for index pictures with at most 16 colours,
// bytes for other index pictures, and 16-bit colour otherwise. -B32 only combines with raw mode.
// Raw and stored modes fall through to the refusal, because a decoded picture has no stored pixels
// to hand over.
bool plan_output(const RunSettings& s, const DecodedPicture& p, DecodedPlan& plan,
                 Failure& failure) {
    plan.pixel_mode = s.pixel_mode;
    if (s.raw32_mode) {
        if (s.pixel_mode != PixelMode::raw) {
            failure = refusal(p.unsupported, "-B32 together with a pixel mode");
            return false;
        }
        plan.output = RowTarget::bgra;
        return true;
    }
    switch (s.pixel_mode) {
        case PixelMode::automatic:
            if (p.indices && p.four_bits) {
                plan.output = RowTarget::nibbles;
                plan.pixel_mode = PixelMode::bits4;
            } else if (p.indices) {
                plan.output = RowTarget::indices;
                plan.pixel_mode = PixelMode::bits8;
            } else {
                plan.output = RowTarget::rgb565;
                plan.pixel_mode = PixelMode::bits24;
            }
            return true;
        case PixelMode::bits8:
        case PixelMode::bits4:
            // A colour picture's pixels go to the colour stage, which numbers or reduces them.
            if (p.indices) {
                plan.output =
                    s.pixel_mode == PixelMode::bits8 ? RowTarget::indices : RowTarget::nibbles;
            } else {
                plan.output = RowTarget::colour;
            }
            return true;
        case PixelMode::bits24:
        case PixelMode::bits32: plan.output = RowTarget::rgb565; return true;
        case PixelMode::raw:
        case PixelMode::stored: break;
    }
    failure = refusal(p.unsupported, "no pixel mode");
    return false;
}

// Returns the layout the device gets and sets `bits_per_pixel` to match. The rgb332 flag only
// changes the one-byte targets, since the converter writes rgb332 in place of indices.
PixelLayout layout_of(RowTarget output, bool rgb332, std::uint32_t& bits_per_pixel) {
    switch (output) {
        case RowTarget::nibbles: bits_per_pixel = 4; return PixelLayout::nibbles;
        case RowTarget::indices:
        case RowTarget::rgb332:
            bits_per_pixel = 8;
            return rgb332 ? PixelLayout::rgb332 : PixelLayout::indices8;
        case RowTarget::rgb565: bits_per_pixel = 16; return PixelLayout::rgb565;
        case RowTarget::bgra: bits_per_pixel = 32; return PixelLayout::bgra32;
        case RowTarget::colour: bits_per_pixel = 24; return PixelLayout::colour;
    }
    return PixelLayout::raw;
}

// The upright picture's row `y`, gathered from the decoded one (`w` x `h` pixels of `bytes`
// each) as the orientation turns it; orientation 1 hands over the decoded row itself.
const std::uint8_t* upright_row(const std::uint8_t* decoded, std::uint32_t w, std::uint32_t h,
                                unsigned bytes, unsigned orientation, std::uint32_t y,
                                std::uint32_t out_width, std::uint8_t* row) {
    // The decoded picture is stored top-down with no row padding, so a row is exactly `w * bytes`
    // long.
    const std::size_t stride = std::size_t{w} * bytes;
    // No copy is needed here, and `row` may be empty for this orientation.
    if (orientation == 1) return decoded + y * stride;
    // Each output pixel is fetched from its source position, so a 3-byte colour pixel moves as one
    // unit.
    for (std::uint32_t x = 0; x < out_width; ++x) {
        std::uint32_t sx = x, sy = y;
        switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4: sy = h - 1 - y; break;
            // Orientations 5 to 8 swap axes: the output row `y` reads the decoded column `y` (or
            // its mirror), and `x` walks down the decoded rows.
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            default: break;
        }
        const std::uint8_t* p = decoded + sy * stride + std::size_t{sx} * bytes;
        for (unsigned b = 0; b < bytes; ++b) row[std::size_t{x} * bytes + b] = p[b];
    }
    return row;
}

}  // namespace

bool plan_decoded_picture(const RunSettings& settings, const ImageBuffer& buf,
                          const DecodedPicture& p, DecodedPlan& plan, Failure& failure) {
    // Clears any earlier plan so that every offset is derived afresh.
    plan = DecodedPlan{};
    if (!plan_output(settings, p, plan, failure)) return false;
    // A picture left whole keeps its indices or colours; upright as decoded, it is the decoded
    // picture itself, with no output area of its own.
    const bool as_decoded = settings.whole_picture && p.orientation == 1;
    // A whole picture overrides the mode's target: its rows are copied, not reduced.
    if (settings.whole_picture) plan.output = p.indices ? RowTarget::indices : RowTarget::colour;
    const bool quarter = turns_quarter(p.orientation);
    plan.width = quarter ? p.height : p.width;
    plan.height = quarter ? p.width : p.height;
    // The pixel count is the same before and after a turn, so the sizes use the decoded
    // dimensions.
    const std::uint64_t pixels = std::uint64_t{p.width} * p.height;
    plan.out_offset = align_up(buf.loaded);
    // The output sits after the loaded file; for an upright whole picture it has no size, and the
    // work area follows the file directly.
    plan.out_bytes = as_decoded ? 0 : output_bytes(plan.output, pixels);
    // The work area lies after the output, so writing output rows never overwrites decoded rows
    // still to be read. Example: 100 x 50 colour to rgb565 with 1000 bytes loaded gives out 1024 +
    // 10000, work at 11072, work 15000 bytes, needed 26072.
    plan.work_offset = align_up(plan.out_offset + plan.out_bytes);
    plan.work_bytes = pixels * (p.indices ? 1 : 3);
    const std::uint64_t needed = plan.work_offset + plan.work_bytes;
    if (needed > buf.capacity) {
        char words[160];
        // The message counts only the bytes beyond the file's aligned end; the free count stays at
        // 0 when the capacity is below that start.
        std::snprintf(words, sizeof words,
                      "%u x %u pixels need %llu bytes beside the file, %llu are free", p.width,
                      p.height, static_cast<unsigned long long>(needed - plan.out_offset),
                      static_cast<unsigned long long>(
                          buf.capacity > plan.out_offset ? buf.capacity - plan.out_offset : 0));
        failure = refusal(p.too_large, words);
        return false;
    }
    return true;
}

bool convert_decoded_picture(const RunSettings& settings, ImageBuffer& buf, const DecodedPicture& p,
                             const DecodedPlan& plan, const Picture& table, ImageResult& image,
                             Failure& failure) {
    // The copy carries the colour table, colour count, transparent entries and frame count that
    // the reader filled in.
    Picture result = table;
    result.width = static_cast<std::int32_t>(plan.width);
    result.height = static_cast<std::int32_t>(plan.height);
    result.row_order = RowOrder::top_down;
    result.pixel_offset = static_cast<std::uint32_t>(plan.out_offset);
    result.colour_bytes = plan.output == RowTarget::colour ? 3 : 0;
    const unsigned bytes = p.indices ? 1 : 3;
    const bool whole = settings.whole_picture;
    // An upright whole picture is handed over as the decoded bytes in the work area, with no pass
    // at all.
    if (whole && p.orientation == 1) {
        result.pixel_offset = static_cast<std::uint32_t>(plan.work_offset);
        result.bits_per_pixel = 8 * bytes;
        result.row_stride = plan.width * bytes;
        image.offset = result.pixel_offset;
        image.len = static_cast<std::uint32_t>(std::uint64_t{plan.width} * plan.height * bytes);
        image.pixel_mode = plan.pixel_mode;
        image.layout = p.indices ? PixelLayout::indices8 : PixelLayout::colour;
        image.picture = result;
        return true;
    }
    try {
        // The row buffer is only needed when rows are gathered; a turned picture uses one upright
        // row of `plan.width` pixels.
        std::vector<std::uint8_t> row(p.orientation == 1 ? 0 : std::size_t{plan.width} * bytes);
        RowConversion c;
        // The rgb332 output replaces the plain index target, and only when the picture is not kept
        // whole.
        c.target = plan.output == RowTarget::indices && settings.rgb332 && !whole
                       ? RowTarget::rgb332
                       : plan.output;
        c.colour_bytes = 3;
        c.width = plan.width;
        c.table = result.colour_table;
        c.transparent_entry = result.transparent_entry;
        std::uint8_t alpha[256];
        // Transparent entries get alpha 0 and all others 255; this is what the bgra target writes
        // for each index.
        for (unsigned i = 0; i < 256; ++i) alpha[i] = result.transparent_entry[i] ? 0 : 255;
        c.entry_alpha = alpha;
        c.dither = settings.dither && !whole;
        c.transparent = whole ? -1 : settings.transparent;
        // The converter records the first index that nibbles cannot hold, so -b4 can refuse after
        // the pass.
        c.find_index_above_15 = true;
        // Without --transparent the pixels of a transparent entry are converted like the
        // others; they are counted for the warning that says so. -B32 keeps their alpha.
        c.count_transparent =
            !whole && settings.transparent < 0 && c.target != RowTarget::bgra && p.indices &&
            std::any_of(std::begin(result.transparent_entry), std::end(result.transparent_entry),
                        [](bool t) { return t; });
        // Index pictures use the converter's index source; colour pictures describe the decoded
        // three-byte pixels.
        const RowSource source =
            p.indices ? index_row() : RowSource{false, 8, 3, 0, 1, 2, kNoChannel};
        RowConverter writer(c, source, buf.data + plan.out_offset);
        const std::uint8_t* decoded = buf.data + plan.work_offset;
        // Rows are put top to bottom of the upright picture, each numbered by `y` for the
        // converter.
        for (std::uint32_t y = 0; y < plan.height; ++y) {
            writer.put(upright_row(decoded, p.width, p.height, bytes, p.orientation, y, plan.width,
                                   row.data()),
                       y);
        }
        // Completes the pass before its counts and its wide-index finding are read.
        writer.finish();
        result.transparent_pixels = writer.transparent_pixels();
        if (const IndexAbove15& wide = writer.index_above_15(); wide.found) {
            failure = refusal(FailureKind::index_above_15, "");
            // The refusal carries the pixel's position and its index for the message.
            failure.numbers[0] = wide.x;
            failure.numbers[1] = wide.y;
            failure.numbers[2] = wide.index;
            return false;
        }
    } catch (const std::bad_alloc&) {
        failure = refusal(p.too_large, "out of memory");
        return false;
    }
    const PixelLayout made =
        layout_of(plan.output, settings.rgb332 && !whole, result.bits_per_pixel);
    // The stride follows the chosen layout's bit width, e.g. 100 pixels at 16 bits give 200 bytes.
    result.row_stride =
        static_cast<std::uint32_t>(std::uint64_t{plan.width} * result.bits_per_pixel / 8);
    image.offset = static_cast<std::uint32_t>(plan.out_offset);
    image.len = static_cast<std::uint32_t>(plan.out_bytes);
    image.pixel_mode = plan.pixel_mode;
    image.layout = made;
    image.picture = result;
    return true;
}

}  // namespace pixport
