/*
 * Reads a GIF's block structure and its first frame. read_gif_layout walks the blocks once: it
 * takes the screen size and background, the palette and transparent index in force for the first
 * frame, and the frame's place, and it counts the frames. read_gif sizes the picture to hold both
 * the screen and that frame and plans the buffer. It then fills the work area with the transparent
 * or background index and has the platform decoder write the frame at its offset. Finally it
 * builds the colour table from the palette and hands everything to the shared conversion.
 */
#include "image/gif.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/decoded_picture.h"

namespace pixport {

namespace {

// Reads a little-endian 16-bit value.
std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }

Failure gif_refusal(FailureKind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// Skips the data sub-blocks from `pos` (each a length byte and its bytes, up to a 0): the
// position after them, or 0 when they run past the file's end.
std::size_t skip_sub_blocks(std::span<const std::uint8_t> f, std::size_t pos) {
    while (pos < f.size()) {
        const std::size_t n = f[pos];
        ++pos;
        if (n == 0) return pos;
        if (f.size() - pos < n) return 0;
        pos += n;
    }
    return 0;
}

}  // namespace

bool read_gif_layout(std::span<const std::uint8_t> f, GifLayout& g, std::string& error) {
    g = GifLayout{};
    // The screen descriptor ends at byte 13: width at 6, height at 8, flags at 10, background at
    // 11.
    if (!claims_gif(f) || f.size() < 13) {
        error = "the file ends inside its screen descriptor";
        return false;
    }
    g.screen_width = le16(&f[6]);
    g.screen_height = le16(&f[8]);
    const std::uint8_t packed = f[10];
    g.background = f[11];
    std::size_t pos = 13;
    std::uint32_t global_colours = 0;
    std::size_t global_at = 0;
    if ((packed & 0x80) != 0) {
        // The flags' low three bits give the palette size as 2 shifted left by them: 0 gives 2
        // colours and 7 gives 256, so `rgb` always has room.
        global_colours = 2u << (packed & 7);
        global_at = pos;
        if (f.size() - pos < 3 * std::size_t{global_colours}) {
            error = "the file ends inside its global palette";
            return false;
        }
        pos += 3 * global_colours;
    }
    // The graphic control block applies to the frame after it, so its index is held until that
    // frame is read and then reset.
    int transparent = -1;  // of the graphic control block before the next frame
    bool first_done = false;
    while (pos < f.size()) {
        const std::uint8_t block = f[pos++];
        if (block == 0x3B) break;  // the trailer
        if (block == 0x21) {
            if (pos >= f.size()) break;
            const std::uint8_t label = f[pos++];
            // The first byte is the block's size, then the flags; the index is at offset 4, and
            // these bytes are only read when all five are present.
            if (label == 0xF9 && pos + 5 <= f.size() && f[pos] >= 4) {
                // The graphic control block: bit 0 of its flags marks a transparent index.
                transparent = (f[pos + 1] & 1) != 0 ? f[pos + 4] : -1;
            }
            const std::size_t next = skip_sub_blocks(f, pos);
            if (next == 0) break;
            pos = next;
            continue;
        }
        if (block != 0x2C) {
            // After the first frame, damage or unknown data stops the walk and keeps what was
            // read; before it, the file is refused.
            if (!first_done) {
                error = "a block of unknown kind before the first frame";
                return false;
            }
            break;  // what follows the frames is not read
        }
        if (f.size() - pos < 9) {
            if (!first_done) {
                error = "the file ends inside its first frame's descriptor";
                return false;
            }
            break;
        }
        // The image descriptor's 9 bytes: left, top, width and height as 16-bit values, then the
        // flags.
        const std::uint8_t* d = &f[pos];
        const std::uint8_t frame_packed = d[8];
        pos += 9;
        std::uint32_t local_colours = 0;
        std::size_t local_at = 0;
        if ((frame_packed & 0x80) != 0) {
            local_colours = 2u << (frame_packed & 7);
            local_at = pos;
            if (f.size() - pos < 3 * std::size_t{local_colours}) {
                if (!first_done) {
                    error = "the file ends inside its first frame's palette";
                    return false;
                }
                break;
            }
            pos += 3 * local_colours;
        }
        if (!first_done) {
            g.first.left = le16(d);
            g.first.top = le16(d + 2);
            g.first.width = le16(d + 4);
            g.first.height = le16(d + 6);
            g.first.interlaced = (frame_packed & 0x40) != 0;
            g.transparent = transparent;
            // A local palette replaces the global one for this frame.
            g.colours = local_colours != 0 ? local_colours : global_colours;
            const std::size_t at = local_colours != 0 ? local_at : global_at;
            for (std::uint32_t i = 0; i < g.colours; ++i) {
                std::memcpy(g.rgb[i], &f[at + 3 * i], 3);
            }
        }
        transparent = -1;
        // The LZW code size, then the frame's data.
        const std::size_t next = pos < f.size() ? skip_sub_blocks(f, pos + 1) : 0;
        // A frame is counted once its descriptor and palette are read, even if its data runs
        // short.
        ++g.frames;
        first_done = true;
        if (next == 0) break;
        pos = next;
    }
    if (!first_done) {
        error = "the file holds no frame";
        return false;
    }
    return true;
}

bool claims_gif(std::span<const std::uint8_t> f) {
    return f.size() >= 6 &&
           (std::memcmp(f.data(), "GIF87a", 6) == 0 || std::memcmp(f.data(), "GIF89a", 6) == 0);
}

// The reader table's facts are fixed for every GIF; the size is only filled in when the walk
// succeeds.
ImageFacts describe_gif(std::span<const std::uint8_t> file) {
    ImageFacts f;
    f.kind = "gif";
    f.known_header = true;
    f.colour_type = "palette";
    f.bit_depth = 8;
    f.convert_option = "-b8";
    GifLayout g;
    std::string error;
    if (read_gif_layout(file, g, error)) {
        f.width = std::max(g.screen_width, g.first.left + g.first.width);
        f.height = std::max(g.screen_height, g.first.top + g.first.height);
    }
    return f;
}

bool read_gif(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure) {
    const std::span<const std::uint8_t> file(buf.data, buf.loaded);
    // The layout with its 768-byte palette lives on the heap rather than the stack.
    auto layout = std::make_unique<GifLayout>();
    GifLayout& g = *layout;
    std::string error;
    if (!read_gif_layout(file, g, error)) {
        failure = gif_refusal(FailureKind::bad_gif, error);
        return false;
    }
    // A frame of size 0 would leave nothing to decode.
    if (g.first.width == 0 || g.first.height == 0) {
        failure = gif_refusal(FailureKind::bad_gif, "its first frame has a size of 0");
        return false;
    }
    // A frame that reaches past the logical screen widens the picture to hold it.
    DecodedPicture p;
    // E.g. a 100 x 100 screen with a frame of width 20 at left 90 gives a picture 110 wide.
    p.width = std::max(g.screen_width, g.first.left + g.first.width);
    p.height = std::max(g.screen_height, g.first.top + g.first.height);
    p.indices = true;
    // With at most 16 colours every index fits in a nibble, so automatic mode picks 4 bits.
    p.four_bits = g.colours <= 16;
    p.unsupported = FailureKind::bad_gif;
    p.too_large = FailureKind::too_large_gif;
    DecodedPlan plan;
    if (!plan_decoded_picture(settings, buf, p, plan, failure)) return false;

    // Around the frame, the screen shows its transparent index, else the background.
    std::uint8_t* screen = buf.data + plan.work_offset;
    const auto fill = static_cast<std::uint8_t>(
        g.transparent >= 0 ? static_cast<std::uint32_t>(g.transparent) : g.background);
    std::memset(screen, fill, static_cast<std::size_t>(plan.work_bytes));
    if (!gif_decode_first_frame(file, g.first,
                                screen + std::size_t{g.first.top} * p.width + g.first.left, p.width,
                                error)) {
        failure = gif_refusal(FailureKind::bad_gif, error);
        return false;
    }
    Picture table;
    for (std::uint32_t i = 0; i < g.colours; ++i) {
        // The table stores each entry as four bytes in blue, green, red order; the palette is red,
        // green, blue.
        table.colour_table[4 * i] = g.rgb[i][2];
        table.colour_table[4 * i + 1] = g.rgb[i][1];
        table.colour_table[4 * i + 2] = g.rgb[i][0];
    }
    table.colour_count = g.colours;
    if (g.transparent >= 0) table.transparent_entry[static_cast<unsigned>(g.transparent)] = true;
    table.frames = g.frames;
    return convert_decoded_picture(settings, buf, p, plan, table, image, failure);
}

}  // namespace pixport
