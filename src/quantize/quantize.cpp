#include "quantize/quantize.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "quantize/colour_histogram.h"
#include "quantize/dither.h"
#include "quantize/nearest_entry.h"
#include "quantize/palette_design.h"
#include "quantize/two_threads.h"
#include "quantize/zeroed_memory.h"

namespace pixport {

namespace {

using quantize_detail::blue_of;
using quantize_detail::ColourHistogram;
using quantize_detail::green_of;
using quantize_detail::NearestEntry;
using quantize_detail::OrderedMix;
using quantize_detail::PixelReader;
using quantize_detail::red_of;
using quantize_detail::SecondThread;
using quantize_detail::split_in_two;
using quantize_detail::WeightedColour;
using quantize_detail::ZeroedArray;

constexpr std::uint32_t kUnassigned = std::numeric_limits<std::uint32_t>::max();

// Histogram slots (or pixels) from which a pass over them runs in two halves on two threads.
constexpr std::size_t kSplitAbove = 65536;

// How many pixels ahead a pass over the pixels asks for the histogram slot it will need: about
// one memory latency's worth of the pass's work.
constexpr std::size_t kAhead = 16;

// The pixels' count when the buffer holds them all, else 0 with `ok` false.
bool pixel_count(const ColourPixels& pixels, std::size_t& count) {
    if (pixels.bytes_per_pixel != 3 && pixels.bytes_per_pixel != 4) return false;
    const std::uint64_t n = std::uint64_t{pixels.width} * pixels.height;
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    if (n > pixels.capacity / pixels.bytes_per_pixel) return false;
    if (n != 0 && pixels.data == nullptr) return false;
    count = static_cast<std::size_t>(n);
    return true;
}

// Numbers palette entries by first appearance, skipping the reserved index.
class FirstAppearance {
public:
    explicit FirstAppearance(int reserved) : reserved_(reserved) {
        std::fill(std::begin(number_), std::end(number_), kUnassigned);
    }
    // The final index of `design_index`, whose colour is `colour`.
    std::uint32_t number(std::uint32_t design_index, const Rgb& colour, Palette& palette) {
        std::uint32_t& n = number_[design_index];
        if (n == kUnassigned) n = assign(colour, palette);
        return n;
    }
    std::uint32_t assign(const Rgb& colour, Palette& palette) {
        if (static_cast<int>(next_) == reserved_) ++next_;
        palette.entries[next_] = colour;
        ++used_;
        return next_++;
    }
    std::uint32_t used() const { return used_; }
    std::uint32_t count() const { return next_; }

private:
    int reserved_;
    std::uint32_t next_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t number_[256];
};

// Above this many distinct colours (a photo has tens to hundreds of thousands) the palette is
// designed from colours merged in cells of 2 x 2 x 2 levels: the design's time grows with the
// colours it weighs, and at a reduced palette's spacing the lowest bit changes next to nothing.
constexpr std::size_t kMergeAbove = 65536;
// A short palette's entries lie some ten levels or more apart, and its design runs rounds a
// long one does not (see design_palette): for up to kShortPalette entries colours merge from
// kShortMergeAbove on, and in cells of 4 x 4 x 4 levels above kShortMergeWider.
constexpr std::uint32_t kShortPalette = 64;
constexpr std::size_t kShortMergeAbove = 8192;
constexpr std::size_t kShortMergeWider = 131072;

// How many low bits of each channel the design's colours merge over (0: none).
int merged_bits(std::size_t colours, std::uint32_t entries) {
    if (entries <= kShortPalette) {
        if (colours > kShortMergeWider) return 2;
        return colours > kShortMergeAbove ? 1 : 0;
    }
    return colours > kMergeAbove ? 1 : 0;
}

// The order merge_low_bits puts colours in: by the cell (the levels without their low `bits`),
// then by the low bits of red, green and blue. 24 bits, one key for each colour.
std::uint32_t merge_key(std::uint32_t colour, int bits) {
    const std::uint32_t low = (1u << bits) - 1;
    const std::uint32_t r = red_of(colour), g = green_of(colour), b = blue_of(colour);
    const int cell_bits = 8 - bits;
    const std::uint32_t cell =
        ((r >> bits) << (2 * cell_bits)) | ((g >> bits) << cell_bits) | (b >> bits);
    return (cell << (3 * bits)) | ((r & low) << (2 * bits)) | ((g & low) << bits) | (b & low);
}

// Sorts the colours by merge_key with three passes of a radix sort, a byte of the key each
// (the keys differ, so any sort gives this order); false when the buffer found no memory.
bool sort_by_merge_key(WeightedColour* colours, std::size_t n, int bits) {
    ZeroedArray<WeightedColour> spare;
    if (!spare.allocate(n)) return false;
    WeightedColour* from = colours;
    WeightedColour* to = spare.get();
    for (int shift = 0; shift < 24; shift += 8) {
        std::size_t start[257] = {};
        for (std::size_t i = 0; i < n; ++i)
            ++start[((merge_key(from[i].colour, bits) >> shift) & 0xFFu) + 1];
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (std::size_t i = 0; i < n; ++i)
            to[start[(merge_key(from[i].colour, bits) >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    // Three passes leave the sorted colours in the spare buffer.
    std::copy(from, from + n, colours);
    return true;
}

// Merges the colours that differ only in the low `bits` of each channel into one, at their
// weighted mean rounded to a level (halves up) and with their pixels summed; returns how many
// are left, from colours[0] on, ordered by colour (so the same on every platform), or 0 when
// memory ran out.
std::size_t merge_low_bits(WeightedColour* colours, std::size_t n, int bits) {
    const std::uint32_t low = (1u << bits) - 1;
    const std::uint32_t high = 0xFFFFFFu & ~(low * 0x010101u);
    if (!sort_by_merge_key(colours, n, bits)) return 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t cell = colours[i].colour & high;
        std::uint64_t count = 0;
        std::uint64_t sum[3] = {0, 0, 0};  // the pixels' low bits, per channel
        std::size_t j = i;
        for (; j < n && (colours[j].colour & high) == cell; ++j) {
            const std::uint64_t c = colours[j].count;
            count += c;
            for (int k = 0; k < 3; ++k) sum[k] += c * ((colours[j].colour >> (16 - 8 * k)) & low);
        }
        std::uint32_t mean = cell;
        for (int k = 0; k < 3; ++k)
            mean |= static_cast<std::uint32_t>((sum[k] + count / 2) / count) << (16 - 8 * k);
        // At most the picture's pixel count, which fits 32 bits.
        colours[out++] = {mean, static_cast<std::uint32_t>(count)};
        i = j;
    }
    return out;
}

Rgb rgb_of(std::uint32_t colour) {
    return {static_cast<std::uint8_t>(quantize_detail::red_of(colour)),
            static_cast<std::uint8_t>(quantize_detail::green_of(colour)),
            static_cast<std::uint8_t>(quantize_detail::blue_of(colour))};
}

// The design saw merged colours: each colour of its own gets its own nearest entry, searched
// from the entry of a merged colour of its cell of 4 x 4 x 4 levels, which is near it (any
// start gives the same answer; a table of the merge's 2 x 2 x 2 cells, eight times as large,
// cost more in fresh pages than the nearer starts saved). Leaves it in the slot's value; false
// when memory ran out.
bool nearest_of_merged(const WeightedColour* merged, std::size_t n, const std::uint8_t* nearest,
                       const Palette& design, ColourHistogram::Slot* slots, std::size_t slot_count,
                       SecondThread* second) {
    const auto cell_of = [](std::uint32_t c) {
        return ((c >> 6) & 0x3F000u) | ((c >> 4) & 0xFC0u) | ((c >> 2) & 0x3Fu);
    };
    std::unique_ptr<std::uint8_t[]> start(new (std::nothrow) std::uint8_t[1u << 18]);
    std::unique_ptr<quantize_detail::EntryNeighbours> neighbours(
        new (std::nothrow) quantize_detail::EntryNeighbours(design.count));
    if (!start || !neighbours) return false;
    for (std::size_t i = 0; i < n; ++i) start[cell_of(merged[i].colour)] = nearest[i];
    neighbours->build(design.entries);
    // Each slot's answer is its own: with every list sorted first, the searches only read.
    if (slot_count < kSplitAbove) second = nullptr;
    if (second != nullptr) {
        split_in_two(second, design.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t a = begin; a < end; ++a)
                neighbours->prepare(static_cast<std::uint32_t>(a));
        });
    }
    split_in_two(second, slot_count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            if (slots[s].key == 0) continue;
            const std::uint32_t c = slots[s].key & (ColourHistogram::kUsed - 1);
            slots[s].value = neighbours->nearest(rgb_of(c), start[cell_of(c)]);
        }
    });
    return true;
}

// How many distinct colours the histogram should expect: photos have one colour in two to
// eight pixels, up to some hundred thousand; pixel art and drawings have a few thousand, in a
// table that fits the caches and whose pages are few. Which kind a picture is shows in a
// sample of its pixels; the table grows past the guess as needed.
std::size_t expected_colours(const PixelReader& reader, std::size_t n) {
    constexpr std::size_t kSample = 1024;
    if (n >= kSample * 16) {
        std::uint32_t seen[4 * kSample] = {};  // colour | bit 24, by open addressing
        std::size_t distinct = 0;
        for (std::size_t k = 0; k < kSample; ++k) {
            const std::size_t i = k * n / kSample;
            if (reader.transparent(i)) continue;
            const std::uint32_t key = reader.colour(i) | ColourHistogram::kUsed;
            std::size_t s = (key * 0x9E3779B1u) >> 20;
            while (seen[s] != 0 && seen[s] != key) s = (s + 1) % (4 * kSample);
            if (seen[s] == 0) {
                seen[s] = key;
                ++distinct;
            }
        }
        // Few repeat in the sample: a photo. Many: fewer colours than pixels by far, the
        // more so the more repeat; a table a little large costs less than growing it.
        if (distinct < kSample / 2) return distinct * 64;
    }
    return std::min<std::size_t>(n / 2, std::size_t{1} << 18);
}

}  // namespace

QuantizeStatus reduce_colours(const ColourPixels& pixels, const ReduceRequest& request,
                              Palette& palette, ReduceResult& result) {
    result = {};
    palette = {};
    std::size_t n = 0;
    if (!pixel_count(pixels, n)) return QuantizeStatus::too_small;
    const int reserved = request.reserved_index >= 0 && request.reserved_index <= 255
                             ? request.reserved_index
                             : kNoReservedIndex;
    const std::uint32_t max_colours = std::clamp<std::uint32_t>(request.max_colours, 1, 256);
    const std::uint32_t limit =
        std::max<std::uint32_t>(1, reserved >= 0 ? max_colours - 1 : max_colours);
    const PixelReader reader{pixels.data, pixels.bytes_per_pixel,
                             reserved >= 0 && pixels.bytes_per_pixel == 4};

    ColourHistogram histogram;
    if (!histogram.init(expected_colours(reader, n))) return QuantizeStatus::too_small;
    {
        std::uint32_t run_colour = 0;
        std::uint32_t run = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) histogram.prefetch(reader.colour(i + kAhead));
            if (reader.transparent(i)) continue;
            const std::uint32_t c = reader.colour(i);
            if (run != 0 && c == run_colour) {
                ++run;
                continue;
            }
            if (run != 0 && !histogram.add(run_colour, run)) return QuantizeStatus::too_small;
            run_colour = c;
            run = 1;
        }
        if (run != 0 && !histogram.add(run_colour, run)) return QuantizeStatus::too_small;
    }
    result.distinct_colours = static_cast<std::uint32_t>(histogram.size());

    ColourHistogram::Slot* slots = histogram.slots();
    const std::size_t slot_count = histogram.slot_count();
    FirstAppearance numbering(reserved);
    const auto reserved_byte = static_cast<std::uint8_t>(reserved < 0 ? 0 : reserved);

    if (histogram.size() <= limit) {
        // Exact: every colour its own entry, numbered as it first appears.
        for (std::size_t s = 0; s < slot_count; ++s) slots[s].value = kUnassigned;
        for (std::size_t i = 0; i < n; ++i) {
            if (reader.transparent(i)) {
                pixels.data[i] = reserved_byte;
                continue;
            }
            const std::uint32_t c = reader.colour(i);
            ColourHistogram::Slot& slot = histogram.find_slot(c);
            if (slot.value == kUnassigned) slot.value = numbering.assign(rgb_of(c), palette);
            pixels.data[i] = static_cast<std::uint8_t>(slot.value);
        }
        palette.count = numbering.count();
        return QuantizeStatus::ok;
    }

    // Reduced: design a palette from the histogram; each colour's slot then holds its entry.
    // One second thread serves every split of the work that follows (it starts when first
    // needed).
    SecondThread second_thread;
    SecondThread* const second = request.two_threads ? &second_thread : nullptr;
    Palette design;
    bool merged = false;
    {
        ZeroedArray<WeightedColour> colours;
        ZeroedArray<std::uint8_t> nearest;
        const std::size_t colour_count = histogram.size();
        if (!colours.allocate(colour_count) || !nearest.allocate(colour_count))
            return QuantizeStatus::too_small;
        std::size_t listed = 0;
        for (std::size_t s = 0; s < slot_count; ++s) {
            if (slots[s].key != 0)
                colours[listed++] = {slots[s].key & (ColourHistogram::kUsed - 1), slots[s].value};
        }
        const int bits = merged_bits(colour_count, limit);
        merged = bits != 0;
        const std::size_t design_colours =
            merged ? merge_low_bits(colours.get(), colour_count, bits) : colour_count;
        if (design_colours == 0) return QuantizeStatus::too_small;
        const bool diffused = request.dither && request.dither_strength != 0 &&
                              request.dither_kind == DitherKind::diffusion;
        design.count = quantize_detail::design_palette(
            colours.get(), design_colours, limit, design.entries, nearest.get(), second, diffused);
        if (design.count == 0) return QuantizeStatus::too_small;
        if (!merged) {
            for (std::size_t i = 0; i < colour_count; ++i)
                histogram.find_slot(colours[i].colour).value = nearest[i];
        } else if (!nearest_of_merged(colours.get(), design_colours, nearest.get(), design, slots,
                                      slot_count, second)) {
            return QuantizeStatus::too_small;
        }
    }
    NearestEntry finder(design, kNoReservedIndex);
    result.reduced = true;

    const bool dither = request.dither && request.dither_strength != 0;
    if (dither && request.dither_kind == DitherKind::diffusion) {
        result.dithered = true;
        const std::size_t w = pixels.width;
        const auto plain = [&](std::uint32_t c) {
            const std::uint32_t index = histogram.find_slot(c).value;
            return NearestEntry::Found{
                index, quantize_detail::squared_distance(static_cast<std::int32_t>(red_of(c)),
                                                         static_cast<std::int32_t>(green_of(c)),
                                                         static_cast<std::int32_t>(blue_of(c)),
                                                         design.entries[index])};
        };
        const bool ok = quantize_detail::diffuse(
            pixels, reader, finder, design, kNoReservedIndex, request.dither_strength,
            reserved_byte, plain, [&](std::size_t y, const std::uint8_t* opaque) {
                for (std::size_t x = 0; x < w; ++x) {
                    std::uint8_t& index = pixels.data[y * w + x];
                    if (!opaque[x]) continue;
                    index = static_cast<std::uint8_t>(
                        numbering.number(index, design.entries[index], palette));
                }
            });
        if (!ok) return QuantizeStatus::too_small;
        palette.count = numbering.count();
        return QuantizeStatus::ok;
    }
    if (dither) {
        // Each colour's mix, once: the slot's value becomes first | second << 8 | level << 16.
        result.dithered = true;
        for (std::size_t s = 0; s < slot_count; ++s) {
            if (slots[s].key == 0) continue;
            const std::uint32_t c = slots[s].key & (ColourHistogram::kUsed - 1);
            const auto r = static_cast<std::int32_t>(red_of(c));
            const auto g = static_cast<std::int32_t>(green_of(c));
            const auto b = static_cast<std::int32_t>(blue_of(c));
            const std::uint32_t index = slots[s].value;
            const OrderedMix mix = quantize_detail::ordered_mix(
                r, g, b, index, quantize_detail::squared_distance(r, g, b, design.entries[index]),
                finder, design, request.dither_strength);
            slots[s].value =
                mix.first | (std::uint32_t{mix.second} << 8) | (std::uint32_t{mix.level} << 16);
        }
        const std::size_t w = pixels.width;
        // The pattern starts again at each band's top row, as in a picture of its own.
        const std::size_t band = pixels.band_height != 0 ? pixels.band_height : pixels.height;
        for (std::size_t i = 0; i < n; ++i) {
            if (reader.transparent(i)) {
                pixels.data[i] = reserved_byte;
                continue;
            }
            if (i + kAhead < n) histogram.prefetch(reader.colour(i + kAhead));
            const std::uint32_t v = histogram.find_slot(reader.colour(i)).value;
            const OrderedMix mix{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)};
            const std::uint8_t design_index = mix.at(i % w, i / w % band);
            pixels.data[i] = static_cast<std::uint8_t>(
                numbering.number(design_index, design.entries[design_index], palette));
        }
        palette.count = numbering.count();
        return QuantizeStatus::ok;
    }

    // Each pixel's entry of the design, then its number: the lookups (the slow part, a cache
    // miss each) may run in two halves at once; the numbering goes in order. The first half
    // writes its indices over its own pixels, behind what it reads; the second half's would
    // overwrite the colours the first half has yet to read, so each goes over the first byte
    // of its own pixel, and the numbering takes it from there (pixel i's index lands at i,
    // before the first byte of any pixel still to be numbered).
    constexpr std::uint8_t kTransparent = 255;  // no design index when one is reserved
    SecondThread* const mapping_second = n >= kSplitAbove ? second : nullptr;
    const std::size_t bpp = pixels.bytes_per_pixel;
    const auto look_up = [&](std::size_t begin, std::size_t end) {
        const std::size_t step = begin == 0 ? 1 : bpp;
        // A run of one colour (flat areas, pixel art) looks it up once.
        std::uint32_t last_colour = ~0u;
        std::uint8_t last_index = 0;
        for (std::size_t i = begin; i < end; ++i) {
            // The pixel ahead is still colour: the indices written so far end well before it.
            if (i + kAhead < end) histogram.prefetch(reader.colour(i + kAhead));
            if (reader.transparent(i)) {
                pixels.data[i * step] = kTransparent;
                continue;
            }
            const std::uint32_t c = reader.colour(i);
            if (c != last_colour) {
                last_colour = c;
                last_index = static_cast<std::uint8_t>(histogram.find_slot(c).value);
            }
            pixels.data[i * step] = last_index;
        }
    };
    split_in_two(mapping_second, n, look_up);
    const std::size_t second_half = mapping_second != nullptr ? n / 2 : n;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t design_index = pixels.data[i < second_half ? i : i * bpp];
        pixels.data[i] = reserved >= 0 && design_index == kTransparent
                             ? reserved_byte
                             : static_cast<std::uint8_t>(numbering.number(
                                   design_index, design.entries[design_index], palette));
    }
    palette.count = numbering.count();
    return QuantizeStatus::ok;
}

QuantizeStatus map_to_palette(const ColourPixels& pixels, const Palette& palette,
                              const MapRequest& request, MapResult& result) {
    result = {};
    std::size_t n = 0;
    if (!pixel_count(pixels, n)) return QuantizeStatus::too_small;
    const int reserved = request.reserved_index >= 0 && request.reserved_index <= 255
                             ? request.reserved_index
                             : kNoReservedIndex;
    const PixelReader reader{pixels.data, pixels.bytes_per_pixel,
                             reserved >= 0 && pixels.bytes_per_pixel == 4};
    const auto reserved_byte = static_cast<std::uint8_t>(reserved < 0 ? 0 : reserved);
    NearestEntry finder(palette, reserved);

    const bool dither = request.dither && request.dither_strength != 0;
    if (dither && request.dither_kind == DitherKind::diffusion) {
        // Whether a colour is an entry's is a property of the pixel, not of where the error
        // diffusion takes it: counted before the pixels are overwritten.
        for (std::size_t i = 0; i < n; ++i) {
            if (!reader.transparent(i) && !finder.is_entry(reader.colour(i)))
                ++result.inexact_pixels;
        }
        std::uint32_t last_colour = 0;
        NearestEntry::Found last{0, 0};
        bool last_valid = false;
        const bool any_entry = finder.candidate_count() != 0;
        const auto plain = [&](std::uint32_t c) {
            if (!last_valid || c != last_colour) {
                last = finder.find(red_of(c), green_of(c), blue_of(c));
                // With no entry to take, no colour is exact: the error still flows.
                if (!any_entry && last.distance == 0) last.distance = 1;
                last_colour = c;
                last_valid = true;
            }
            return last;
        };
        if (!quantize_detail::diffuse(pixels, reader, finder, palette, reserved,
                                      request.dither_strength, reserved_byte, plain,
                                      [](std::size_t, const std::uint8_t*) {})) {
            return QuantizeStatus::too_small;
        }
        return QuantizeStatus::ok;
    }
    if (dither) {
        const std::size_t w = pixels.width;
        // The pattern starts again at each band's top row, as in a picture of its own.
        const std::size_t band = pixels.band_height != 0 ? pixels.band_height : pixels.height;
        std::uint32_t last_colour = 0;
        OrderedMix last;
        bool last_valid = false;
        bool last_exact = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (reader.transparent(i)) {
                pixels.data[i] = reserved_byte;
                continue;
            }
            const std::uint32_t c = reader.colour(i);
            if (!last_valid || c != last_colour) {
                const auto r = static_cast<std::int32_t>(red_of(c));
                const auto g = static_cast<std::int32_t>(green_of(c));
                const auto b = static_cast<std::int32_t>(blue_of(c));
                const NearestEntry::Found f = finder.find(red_of(c), green_of(c), blue_of(c));
                last_exact = f.distance == 0 && finder.candidate_count() != 0;
                last = last_exact || finder.candidate_count() == 0
                           ? OrderedMix{static_cast<std::uint8_t>(f.index),
                                        static_cast<std::uint8_t>(f.index), 0}
                           : quantize_detail::ordered_mix(r, g, b, f.index, f.distance, finder,
                                                          palette, request.dither_strength);
                last_colour = c;
                last_valid = true;
            }
            if (!last_exact) ++result.inexact_pixels;
            pixels.data[i] = last.at(i % w, i / w % band);
        }
        return QuantizeStatus::ok;
    }

    std::uint32_t last_colour = 0;
    std::uint32_t last_index = 0;
    bool last_valid = false;
    bool last_exact = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (reader.transparent(i)) {
            pixels.data[i] = reserved_byte;
            continue;
        }
        const std::uint32_t c = reader.colour(i);
        if (!last_valid || c != last_colour) {
            const NearestEntry::Found f =
                finder.find(quantize_detail::red_of(c), quantize_detail::green_of(c),
                            quantize_detail::blue_of(c));
            last_colour = c;
            last_index = f.index;
            last_exact = f.distance == 0 && finder.candidate_count() != 0;
            last_valid = true;
        }
        if (!last_exact) ++result.inexact_pixels;
        pixels.data[i] = static_cast<std::uint8_t>(last_index);
    }
    return QuantizeStatus::ok;
}

}  // namespace pixport
