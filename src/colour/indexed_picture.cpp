// A picture that arrives as indices of its own palette (an 8-bit BMP, an indexed or grey PNG):
// its indices are kept where the options allow, or turned back into its colours for the
// colour work.
#include <algorithm>
#include <iterator>
#include <vector>

#include "colour/colour_parts.h"
#include "convert/pixels.h"

namespace pixport {

std::uint32_t distinct_used_colours(const std::uint8_t* indices, std::size_t count,
                                    const Picture& picture, bool keyed, unsigned& highest) {
    bool used[256] = {};
    for (std::size_t i = 0; i < count; ++i) used[indices[i]] = true;
    highest = 0;
    for (unsigned k = 0; k < 256; ++k) {
        if (used[k]) highest = k;
    }
    std::vector<std::uint32_t> colours;
    for (unsigned k = 0; k < 256; ++k) {
        if (!used[k] || (keyed && picture.transparent_entry[k])) continue;
        const std::uint8_t* e = picture.colour_table + 4 * k;
        colours.push_back(e[0] | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16);
    }
    std::sort(colours.begin(), colours.end());
    return static_cast<std::uint32_t>(std::unique(colours.begin(), colours.end()) -
                                      colours.begin());
}

Failure take_indexed_picture(const RunSettings& s, bool unpacked, const StagePixels& px,
                             ImageResult& image, ColourOutcome& outcome, bool& kept,
                             unsigned& bytes) {
    Picture& picture = image.picture;
    std::uint8_t* const data = px.data;
    const std::size_t n = px.pixels;
    const std::uint32_t mode = px.mode;
    kept = true;
    // Indices of the file's own palette: they change only for --palette, for more colours
    // than --colors allows, or for --transparent on entries with transparency.
    if (s.rgb332) return {};  // the reader applied --transparent to the bytes
    bool keyed = false;
    if (s.transparent >= 0) {
        keyed = std::any_of(std::begin(picture.transparent_entry),
                            std::end(picture.transparent_entry), [](bool t) { return t; });
    }
    const auto keep_indices = [&] {
        outcome.dither_unused = s.dither;
        if (mode == 4 && unpacked) {
            pack_nibbles(data, n, n);
            image.len = static_cast<std::uint32_t>((n + 1) / 2);
            image.layout = PixelLayout::nibbles;
        }
        return Failure{};
    };
    if (!s.fixed_palette && s.colours == 0 && !keyed) return keep_indices();
    if (n > px.available) return colour_memory_failure(picture);
    if (mode == 4 && !unpacked) unpack_nibbles(data, n);
    // With --colors the picture keeps its indices while its colours fit N and, for -b4,
    // its indices fit 4 bits; otherwise it is numbered anew (or reduced) by colour.
    bool through_colours = s.fixed_palette;
    if (!through_colours && s.colours != 0) {
        unsigned highest = 0;
        const std::uint32_t opaque = distinct_used_colours(data, n, picture, keyed, highest);
        through_colours =
            opaque + (keyed ? 1u : 0u) > s.colours || (mode == 4 && highest >= kMostColours4);
    }
    if (!through_colours) {
        if (keyed) {
            const auto value = static_cast<std::uint8_t>(s.transparent);
            for (std::size_t i = 0; i < n; ++i) {
                if (picture.transparent_entry[data[i]]) data[i] = value;
            }
        }
        if (mode == 4 && !unpacked) pack_nibbles(data, n, n);
        return keep_indices();
    }
    kept = false;
    bytes = keyed ? 4 : 3;
    if (std::uint64_t{bytes} * n > px.available) return colour_memory_failure(picture);
    expand_indices(data, n, bytes, picture.colour_table, picture.transparent_entry);
    return {};
}

}  // namespace pixport
