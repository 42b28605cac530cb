// Reads a fuzzed palette file and maps a fuzzed picture onto what it read, checking what the
// reader and the mapping promise.
//
// Input layout: 4 header bytes, the picture's pixels, then the palette file (every byte after
// the pixels).
//   byte 0: bit 0 error diffusion; bit 1 pixels of 4 bytes (red, green, blue, alpha) rather
//           than 3; bit 2 an index is kept for transparent pixels
//   byte 1: that index
//   byte 2, 3: the picture's width and height, (byte & 15) + 1 pixels each
//
// What is checked:
// - a palette that was read has 1 to 256 entries, each blue, green, red, 0, and 0 after them
//   (a 1024-byte file's bytes as they are); a file that was refused comes with a reason;
// - every index the mapping writes for an opaque pixel is an entry of the palette and not the
//   kept index; a transparent pixel gets the kept index;
// - without diffusion each opaque pixel gets its nearest entry (smallest dR^2 + dG^2 + dB^2,
//   ties to the lowest index);
// - the count of pixels not exact is the count of opaque pixels whose colour is no entry's.
// A palette whose only entry is the kept index leaves no entry for an opaque pixel; the
// mapping is still run there, but its indices are not held to these rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/palette_file.h"
#include "quantize/quantize.h"

namespace {

constexpr std::size_t kHeader = 4;

void check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t distance(const pixport::Rgb& e, const std::uint8_t* p) {
    const int dr = int{e.r} - p[0];
    const int dg = int{e.g} - p[1];
    const int db = int{e.b} - p[2];
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

void check_read(std::span<const std::uint8_t> file, bool ok, const pixport::PaletteColours& colours,
                const std::string& reason) {
    if (!ok) {
        check(!reason.empty());
        return;
    }
    check(colours.count >= 1 && colours.count <= pixport::kMostPaletteColours);
    if (colours.form == pixport::PaletteForm::table_1024) {
        // Taken as it is.
        check(file.size() == 1024 && std::memcmp(colours.colour_table, file.data(), 1024) == 0);
        return;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint8_t* e = colours.colour_table + 4 * i;
        check(e[3] == 0);
        if (i >= colours.count) check(e[0] == 0 && e[1] == 0 && e[2] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    const bool dither = (data[0] & 1) != 0;
    const std::uint32_t bpp = (data[0] & 2) != 0 ? 4 : 3;
    const int reserved = (data[0] & 4) != 0 ? data[1] : pixport::kNoReservedIndex;
    const std::uint32_t width = (data[2] & 15u) + 1;
    const std::uint32_t height = (data[3] & 15u) + 1;
    const std::size_t pixel_bytes = std::size_t{width} * height * bpp;
    if (size < kHeader + pixel_bytes) return 0;
    const std::uint8_t* source = data + kHeader;
    const std::span<const std::uint8_t> file(source + pixel_bytes, size - kHeader - pixel_bytes);

    pixport::PaletteColours colours;
    std::string reason;
    const bool read = pixport::read_palette_file(file, colours, reason);
    check_read(file, read, colours, reason);
    if (!read) return 0;

    pixport::Palette palette;
    palette.count = colours.count;
    for (std::uint32_t i = 0; i < colours.count; ++i) {
        const std::uint8_t* e = colours.colour_table + 4 * i;
        palette.entries[i] = {e[2], e[1], e[0]};
    }
    // The exact size, so that a write past the pixels is caught.
    std::vector<std::uint8_t> pixels(source, source + pixel_bytes);
    const pixport::ColourPixels picture{pixels.data(), pixels.size(), width, height, bpp};
    pixport::MapResult result;
    check(pixport::map_to_palette(picture, palette, {dither, reserved}, result) ==
          pixport::QuantizeStatus::ok);

    const auto may_take = [&](std::uint32_t i) {
        return i < palette.count && static_cast<int>(i) != reserved;
    };
    bool any_entry = false;
    for (std::uint32_t i = 0; i < palette.count; ++i) any_entry = any_entry || may_take(i);
    if (!any_entry) return 0;

    std::uint64_t inexact = 0;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const std::uint8_t* p = source + i * bpp;
        const std::uint32_t index = pixels[i];
        if (reserved >= 0 && bpp == 4 && p[3] < 128) {
            check(static_cast<int>(index) == reserved);
            continue;
        }
        check(may_take(index));
        std::uint32_t best = 0;
        std::uint32_t best_distance = ~0u;
        for (std::uint32_t e = 0; e < palette.count; ++e) {
            if (!may_take(e)) continue;
            const std::uint32_t d = distance(palette.entries[e], p);
            if (d < best_distance) {
                best = e;
                best_distance = d;
            }
        }
        if (!dither) check(index == best);
        if (best_distance != 0) ++inexact;
    }
    check(result.inexact_pixels == inexact);
    return 0;
}
