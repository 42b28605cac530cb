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

namespace {

// The refusal of a --transparent index that opaque pixels of the picture have (the driver
// names the input in it), or none.
Failure check_transparent_index(const RunSettings& s, const StagePixels& px,
                                const Picture& picture) {
    std::uint64_t opaque[256] = {};
    for (std::size_t i = 0; i < px.pixels; ++i) {
        if (!picture.transparent_entry[px.data[i]]) ++opaque[px.data[i]];
    }
    const auto value = static_cast<unsigned>(s.transparent);
    if (value > 255 || opaque[value] == 0) return {};
    Failure f;
    f.kind = FailureKind::transparent_index_in_use;
    f.numbers[0] = static_cast<std::int64_t>(opaque[value]);
    f.numbers[1] = -1;
    const unsigned limit = px.mode == PixelMode::bits4 ? kMostColours4 : kMostColours;
    for (unsigned k = 0; k < limit; ++k) {
        if (opaque[k] == 0) {
            f.numbers[1] = k;
            break;
        }
    }
    f.numbers[2] = limit;
    return f;
}

// The refusal of the first index above 15, in the device's order, or none; `keyed`: the
// pixels of transparent entries, which take --transparent's index, are passed over.
Failure check_indices_below_16(const std::uint8_t* data, std::size_t n, const Picture& picture,
                               bool keyed) {
    const auto width = static_cast<std::size_t>(picture.width);
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] >= kMostColours4 && !(keyed && picture.transparent_entry[data[i]])) {
            Failure f;
            f.kind = FailureKind::index_above_15;
            f.numbers[0] = static_cast<std::int64_t>(i % width);
            f.numbers[1] = static_cast<std::int64_t>(i / width);
            f.numbers[2] = data[i];
            return f;
        }
    }
    return {};
}

}  // namespace

Failure take_indexed_picture(const RunSettings& s, bool unpacked, const StagePixels& px,
                             ImageResult& image, ColourOutcome& outcome, bool& kept,
                             unsigned& bytes) {
    Picture& picture = image.picture;
    std::uint8_t* const data = px.data;
    const std::size_t n = px.pixels;
    const PixelMode mode = px.mode;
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
        if (mode == PixelMode::bits4 && unpacked) {
            // Read one a byte, the indices were not checked for 4 bits as they were read: an
            // index above 15 would spill into its neighbour's nibble.
            Failure wide = check_indices_below_16(data, n, picture, false);
            if (wide.failed()) return wide;
        }
        outcome.dither_unused = s.dither;
        if (mode == PixelMode::bits4 && unpacked) {
            pack_nibbles(data, n, n);
            image.len = static_cast<std::uint32_t>((n + 1) / 2);
            image.layout = PixelLayout::nibbles;
        }
        return Failure{};
    };
    if (!s.fixed_palette && s.colours == 0 && !keyed) return keep_indices();
    if (n > px.available) return colour_memory_failure(picture);
    if (mode == PixelMode::bits4 && !unpacked) unpack_nibbles(data, n);
    // With --colors the picture keeps its indices while its colours fit N and, for -b4,
    // its indices fit 4 bits; otherwise it is numbered anew (or reduced) by colour.
    bool through_colours = s.fixed_palette;
    if (!through_colours && s.colours != 0) {
        unsigned highest = 0;
        const std::uint32_t opaque = distinct_used_colours(data, n, picture, keyed, highest);
        through_colours = opaque + (keyed ? 1u : 0u) > s.colours ||
                          (mode == PixelMode::bits4 && highest >= kMostColours4);
    }
    if (!through_colours && keyed) {
        // -b4 indices that 4 bits cannot hold are refused first: no index would help them.
        if (mode == PixelMode::bits4 && unpacked) {
            Failure wide = check_indices_below_16(data, n, picture, true);
            if (wide.failed()) return wide;
        }
        // The transparent pixels take the index, and no opaque pixel may have it: with
        // --colors the picture is numbered anew around it; otherwise its indices were meant
        // to stay, and the job is refused.
        Failure clash = check_transparent_index(s, px, picture);
        if (clash.failed() && s.colours == 0) return clash;
        through_colours = clash.failed();
    }
    if (!through_colours) {
        if (keyed) {
            const auto value = static_cast<std::uint8_t>(s.transparent);
            for (std::size_t i = 0; i < n; ++i) {
                if (picture.transparent_entry[data[i]]) data[i] = value;
            }
        }
        if (mode == PixelMode::bits4 && !unpacked) pack_nibbles(data, n, n);
        return keep_indices();
    }
    kept = false;
    bytes = keyed ? 4 : 3;
    if (std::uint64_t{bytes} * n > px.available) return colour_memory_failure(picture);
    expand_indices(data, n, bytes, picture.colour_table, picture.transparent_entry);
    return {};
}

}  // namespace pixport
