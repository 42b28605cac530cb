// The two ways a picture is dithered onto a palette, for reduce_colours and map_to_palette.
//
// Error diffusion carries each pixel's error (its colour, plus the error it received, minus the
// entry it takes) to the pixels after it on serpentine rows, in Floyd-Steinberg's shares. What a
// plain Floyd-Steinberg does wrong on a small palette is mended here:
// - a pixel whose colour is an entry's takes that entry, and neither takes nor passes error,
//   so colours the palette holds stay clean;
// - the carried error is damped (the strength: half of it by default) and bounded, so it cannot
// pile up in a flat
//   area until a far entry is chosen;
// - no pixel takes an entry much farther from its own colour than its nearest entry (no
//   isolated far-off colours, "sparkle", in flat areas);
// - error passes to a neighbour less the more the two colours differ, and not at all across a
//   strong edge, where it would blur the edge and where texture hides the steps anyway.
//
// The ordered dither gives each colour two entries, its nearest one and the next one out along
// the way from that entry to the colour, and the share of the second that mixes them closest
// to the colour; a threshold mask (ordered_mask.h) picks between the two by the pixel's place
// alone.
//
// Everything is integer arithmetic, so every platform writes the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "quantize/colour_histogram.h"
#include "quantize/nearest_entry.h"
#include "quantize/ordered_mask.h"
#include "quantize/quantize.h"

namespace pixport::quantize_detail {

struct PixelReader {
    const std::uint8_t* data;
    std::uint32_t bpp;
    bool transparency;  // alpha below 128 makes a pixel transparent

    bool transparent(std::size_t i) const { return transparency && data[i * 4 + 3] < 128; }
    std::uint32_t colour(std::size_t i) const {
        const std::uint8_t* p = data + i * bpp;
        return pack_rgb(p[0], p[1], p[2]);
    }
};

inline std::uint32_t squared_distance(std::int32_t r, std::int32_t g, std::int32_t b,
                                      const Rgb& e) {
    const std::int32_t dr = r - e.r, dg = g - e.g, db = b - e.b;
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

// Diffusion's limits, in levels of a channel.
struct DiffusionLimits {
    // The error a pixel receives, per channel, at most, or the level distance from its nearest
    // entry to the entry next to that one when that is more (a sparse palette needs the room).
    static constexpr std::int32_t kCarried = 40;
    // Damping takes at most this off the error a pixel passes on, per channel, so a sparse
    // palette still keeps an area's mean colour.
    static constexpr std::int32_t kDampedAtMost = 8;
    // In a flat area, below 8 times this level in its brightest channel, a colour's error is
    // damped by a level less for each this many levels darker.
    static constexpr std::int32_t kDarkLevelsPerDamping = 16;
    // A neighbour whose colour differs from the pixel's by at most kEdgeLow (in its most
    // different channel) gets its full share of the error; by kEdgeHigh or more, none.
    static constexpr std::int32_t kEdgeLow = 8;
    static constexpr std::int32_t kEdgeHigh = 36;
    // An entry farther from the pixel's own colour than this (squared), kFarTimes the
    // squared distance of its nearest entry and four times the squared distance from that entry
    // to the entry next to it is not taken.
    static constexpr std::uint32_t kFarSquared = 36 * 36;
    static constexpr std::uint32_t kFarTimes = 4;
};

// Each entry's squared distance to the nearest other entry (0 when there is none), and that as
// levels of one channel (the square root of a third of it).
struct EntryGaps {
    std::uint32_t squared[256] = {};
    std::int32_t levels[256] = {};

    explicit EntryGaps(const Palette& palette) {
        const std::uint32_t count = std::min<std::uint32_t>(palette.count, 256);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t best = ~0u;
            const Rgb& a = palette.entries[i];
            for (std::uint32_t j = 0; j < count; ++j) {
                if (j != i)
                    best = std::min(best, squared_distance(a.r, a.g, a.b, palette.entries[j]));
            }
            squared[i] = best == ~0u ? 0 : best;
            std::int32_t l = 0;
            while (static_cast<std::uint32_t>((l + 1) * (l + 1) * 3) <= squared[i]) ++l;
            levels[i] = l;
        }
    }
};

// The nearest entry a pixel may take (all of the palette's but `excluded`, -1: none) of a
// point that may lie outside the colour cube (each channel within -255 to 510), ties to the
// lowest index. Every entry is compared, since NearestEntry's cells cover the cube alone; the
// answers are kept by the point, since a flat area near a face (a black background whose
// nearest entry is a little lighter) asks for the same few points again and again.
class BeyondCube {
public:
    BeyondCube(const Palette& palette, int excluded) : entries_(palette.entries) {
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(palette.count, 256); ++i) {
            if (static_cast<int>(i) != excluded) taken_[count_++] = static_cast<std::uint8_t>(i);
        }
        std::fill(std::begin(kept_), std::end(kept_), Kept{~0u, 0});
    }
    std::uint32_t count() const { return count_; }

    std::uint32_t nearest(const std::int32_t (&v)[3]) {
        // 10 bits a channel, each level moved up by 256: no point gives ~0u.
        const std::uint32_t key = static_cast<std::uint32_t>(v[0] + 256) << 20 |
                                  static_cast<std::uint32_t>(v[1] + 256) << 10 |
                                  static_cast<std::uint32_t>(v[2] + 256);
        Kept& slot = kept_[(key * 0x9E3779B1u) >> (32 - kKeptBits)];
        if (slot.key == key) return slot.index;
        std::uint32_t best = count_ != 0 ? taken_[0] : 0;
        std::uint32_t best_distance = ~0u;
        for (std::uint32_t k = 0; k < count_; ++k) {
            const std::uint32_t d = squared_distance(v[0], v[1], v[2], entries_[taken_[k]]);
            if (d < best_distance) {
                best_distance = d;
                best = taken_[k];
            }
        }
        slot = {key, best};
        return best;
    }

private:
    static constexpr std::uint32_t kKeptBits = 12;
    struct Kept {
        std::uint32_t key;
        std::uint32_t index;
    };
    const Rgb* entries_;
    std::uint8_t taken_[256] = {};
    std::uint32_t count_ = 0;
    Kept kept_[1u << kKeptBits];
};

// The error passed on of `error` levels: `carry` sixteenths of a level per level, but no more
// than kDampedAtMost levels less than the whole; in sixteenths of a level.
inline std::int32_t damped(std::int32_t error, std::int32_t carry, std::int32_t at_most) {
    const std::int32_t d = (error * carry) >> 8;
    if (error > at_most) return std::max(d, (error - at_most) * 16);
    if (error < -at_most) return std::min(d, (error + at_most) * 16);
    return d;
}

// How much damping may take off the error of a pixel of colour p: kDampedAtMost, but less in
// a flat area of a dark colour (is_flat(): the pixels ahead and below have p's colour, or there
// are none; asked of dark colours only). There a few levels are a large change of light to the
// eye (a flat dark violet shown a few levels redder stands out as a patch of another colour), a
// mix of two entries shows the colour better than the nearer one alone, and there is no
// texture for the mix's pattern to disturb.
template <typename IsFlat>
std::int32_t damping_at_most(const std::uint8_t* p, IsFlat is_flat) {
    const std::int32_t brightest = std::max({p[0], p[1], p[2]});
    const std::int32_t at_most = brightest / DiffusionLimits::kDarkLevelsPerDamping;
    if (at_most >= DiffusionLimits::kDampedAtMost || !is_flat())
        return DiffusionLimits::kDampedAtMost;
    return at_most;
}

// Share (in sixteenths) of the error that passes between two pixels' colours.
inline std::int32_t edge_share(const std::uint8_t* a, const std::uint8_t* b) {
    const std::int32_t d =
        std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    if (d <= DiffusionLimits::kEdgeLow) return 16;
    if (d >= DiffusionLimits::kEdgeHigh) return 0;
    return (DiffusionLimits::kEdgeHigh - d) * 16 /
           (DiffusionLimits::kEdgeHigh - DiffusionLimits::kEdgeLow);
}

// Error diffusion on serpentine rows (even rows left to right, odd rows right to left). Writes
// each pixel's entry at data[i], and calls row_done(y, opaque) once row y holds its indices
// (opaque[x] is 0 for a transparent pixel). Transparent pixels take `reserved` and neither take
// nor pass on error. plain(colour) is a colour's nearest entry and whether it is that entry's
// colour exactly: {index, distance}. False when memory ran out.
template <typename Plain, typename RowDone>
bool diffuse(const ColourPixels& pixels, const PixelReader& reader, NearestEntry& finder,
             const Palette& palette, int excluded, std::uint32_t strength, std::uint8_t reserved,
             Plain plain, RowDone row_done) {
    const std::size_t w = pixels.width;
    const std::size_t h = pixels.height;
    // Error in 4096ths of a level, three channels a pixel, one pixel of margin at each end.
    std::unique_ptr<std::int32_t[]> rows(new (std::nothrow) std::int32_t[(w + 2) * 3 * 2]());
    if (!rows) return false;
    std::unique_ptr<std::uint8_t[]> opaque(new (std::nothrow) std::uint8_t[w + 1]);
    std::unique_ptr<EntryGaps> gaps(new (std::nothrow) EntryGaps(palette));
    std::unique_ptr<BeyondCube> beyond(new (std::nothrow) BeyondCube(palette, excluded));
    // Each pixel's plain entry, asked for a whole row ahead: the lookups do not wait on the
    // diffusion's chain from pixel to pixel, so their memory reads overlap.
    using FoundEntry = decltype(plain(std::uint32_t{0}));
    std::unique_ptr<FoundEntry[]> found_row(new (std::nothrow) FoundEntry[w + 1]);
    // The plain entries of the colours met last, by a hash of the colour: neighbouring pixels
    // repeat colours, and each plain lookup may wait on memory.
    constexpr std::uint32_t kRecentPlainBits = 12;
    struct RecentPlain {
        std::uint32_t colour;  // no colour has bit 31: an empty slot matches none
        FoundEntry found;
    };
    std::unique_ptr<RecentPlain[]> recent_plain(new (std::nothrow)
                                                    RecentPlain[1u << kRecentPlainBits]);
    if (!opaque || !gaps || !beyond || !found_row || !recent_plain) return false;
    std::fill(recent_plain.get(), recent_plain.get() + (1u << kRecentPlainBits),
              RecentPlain{~0u, FoundEntry{}});
    // The error carried, in sixteenths of a level per level: 16 at full strength.
    const std::int32_t carry = static_cast<std::int32_t>(std::min(strength, 100u) * 4096 / 100);
    std::int32_t* cur = rows.get();
    std::int32_t* next = rows.get() + (w + 2) * 3;
    const std::size_t band = pixels.band_height != 0 ? pixels.band_height : h;
    // Kept in locals: the index bytes written below could alias anything read through a
    // reference, and the compiler would read each again after every write.
    std::uint8_t* const data = pixels.data;
    const std::size_t bpp = reader.bpp;
    const Rgb* const entries = palette.entries;
    std::uint8_t* const is_opaque = opaque.get();
    FoundEntry* const row_found = found_row.get();
    for (std::size_t y = 0; y < h; ++y) {
        std::fill(next, next + (w + 2) * 3, 0);
        const bool forward = y % band % 2 == 0;
        const std::ptrdiff_t step = forward ? 1 : -1;
        // The last row of a band passes nothing down: the next band starts clean.
        const bool below_row = y + 1 < h && (y + 1) % band != 0;
        // The indices written so far end before this row's colours start (a row of indices is
        // a third or a quarter as long as a row of colours), so these are the colours as read.
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            is_opaque[x] = reader.transparent(i) ? 0 : 1;
            if (!is_opaque[x]) continue;
            const std::uint8_t* p = data + i * bpp;
            const std::uint32_t c = pack_rgb(p[0], p[1], p[2]);
            RecentPlain& slot = recent_plain[(c * 0x9E3779B1u) >> (32 - kRecentPlainBits)];
            if (slot.colour != c) slot = {c, plain(c)};
            row_found[x] = slot.found;
        }
        for (std::size_t k = 0; k < w; ++k) {
            const std::size_t x = forward ? k : w - 1 - k;
            const std::size_t i = y * w + x;
            if (!is_opaque[x]) {
                data[i] = reserved;
                continue;
            }
            const std::uint8_t* p = data + i * bpp;
            const FoundEntry found = row_found[x];
            if (found.distance == 0) {
                // The palette holds this colour: it stays clean, and the error stops here.
                data[i] = static_cast<std::uint8_t>(found.index);
                continue;
            }
            const std::int32_t* e = cur + (x + 1) * 3;
            std::int32_t v[3];
            const std::int32_t most =
                std::max(DiffusionLimits::kCarried, gaps->levels[found.index]);
            bool outside = false;
            for (int c = 0; c < 3; ++c) {
                const std::int32_t carried = std::clamp((e[c] + 2048) >> 12, -most, most);
                v[c] = p[c] + carried;
                outside |= v[c] < 0 || v[c] > 255;
            }
            std::uint32_t index = found.index;
            if (outside && beyond->count() != 0) {
                // A colour at the cube's face (a saturated colour, a dark blue with no red or
                // green) whose error points out of the cube: clamped, the error would change
                // nothing and the colour would stay on its nearest entry however far that is;
                // the entry nearest the point beyond the face mixes towards the colour.
                index = beyond->nearest(v);
            } else if (v[0] != p[0] || v[1] != p[1] || v[2] != p[2]) {
                index = finder
                            .find(static_cast<std::uint32_t>(std::clamp(v[0], 0, 255)),
                                  static_cast<std::uint32_t>(std::clamp(v[1], 0, 255)),
                                  static_cast<std::uint32_t>(std::clamp(v[2], 0, 255)))
                            .index;
            }
            if (index != found.index) {
                const std::uint32_t far = squared_distance(p[0], p[1], p[2], entries[index]);
                if (far > DiffusionLimits::kFarSquared &&
                    far > DiffusionLimits::kFarTimes * found.distance &&
                    far / 4 > gaps->squared[found.index])
                    index = found.index;
            }
            const Rgb& q = entries[index];
            // An error that points out of the cube is damped as in any other place: no entry
            // can pay it back, and undamped it would pile up.
            const std::int32_t at_most =
                outside ? DiffusionLimits::kDampedAtMost : damping_at_most(p, [&] {
                    const auto same = [p](const std::uint8_t* o) {
                        return o[0] == p[0] && o[1] == p[1] && o[2] == p[2];
                    };
                    return ((forward ? x + 1 >= w : x == 0) ||
                            same(data + (i + static_cast<std::size_t>(step)) * bpp)) &&
                           (y + 1 >= h || same(data + (i + w) * bpp));
                });
            const std::int32_t err[3] = {damped(v[0] - q.r, carry, at_most),
                                         damped(v[1] - q.g, carry, at_most),
                                         damped(v[2] - q.b, carry, at_most)};
            // The index takes the pixel's first byte, which for the picture's first pixel is
            // its own red: the edges below compare the colour as it was.
            const std::uint8_t here[3] = {p[0], p[1], p[2]};
            data[i] = static_cast<std::uint8_t>(index);
            if (err[0] == 0 && err[1] == 0 && err[2] == 0) continue;
            // Each neighbour's share, in sixteenths, scaled by how alike the two colours are.
            const auto pass = [&](std::int32_t* to, std::size_t at, std::int32_t weight) {
                const std::int32_t s = weight * edge_share(here, data + at * bpp);
                for (int c = 0; c < 3; ++c) to[c] += err[c] * s;
            };
            const bool has_ahead = forward ? x + 1 < w : x > 0;
            const bool has_behind = forward ? x > 0 : x + 1 < w;
            const std::size_t ahead_x = forward ? x + 1 : x - 1;
            const std::size_t behind_x = forward ? x - 1 : x + 1;
            if (has_ahead) pass(cur + (ahead_x + 1) * 3, i + static_cast<std::size_t>(step), 7);
            if (below_row) {
                if (has_behind)
                    pass(next + (behind_x + 1) * 3, i + w - static_cast<std::size_t>(step), 3);
                pass(next + (x + 1) * 3, i + w, 5);
                if (has_ahead)
                    pass(next + (ahead_x + 1) * 3, i + w + static_cast<std::size_t>(step), 1);
            }
        }
        row_done(y, opaque.get());
        std::swap(cur, next);
    }
    return true;
}

// A colour's two entries and how many of the pattern's 64 places take the second.
struct OrderedMix {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint8_t level = 0;  // 0 to 64

    std::uint8_t at(std::size_t x, std::size_t y) const {
        constexpr std::uint32_t s = kOrderedMaskSize;
        const std::uint32_t threshold = kOrderedMask[y % s][x % s];
        // The places whose threshold is in the mask's lowest level/64 take the second entry.
        return threshold * 64 < std::uint32_t{level} * s * s ? second : first;
    }
};

// The mix of colour (r, g, b), whose nearest entry is `nearest` at squared distance `distance`.
inline OrderedMix ordered_mix(std::int32_t r, std::int32_t g, std::int32_t b, std::uint32_t nearest,
                              std::uint32_t distance, NearestEntry& finder, const Palette& palette,
                              std::uint32_t strength) {
    OrderedMix mix{static_cast<std::uint8_t>(nearest), static_cast<std::uint8_t>(nearest), 0};
    if (distance == 0 || strength == 0) return mix;
    const Rgb& a = palette.entries[nearest];
    const std::int32_t d[3] = {r - a.r, g - a.g, b - a.b};
    // The first entry other than the nearest one along the way from it through the colour.
    std::uint32_t other = nearest;
    for (std::int32_t m = 2; m <= 64 && other == nearest; m *= 2) {
        const std::int32_t t[3] = {std::clamp(a.r + d[0] * m, 0, 255),
                                   std::clamp(a.g + d[1] * m, 0, 255),
                                   std::clamp(a.b + d[2] * m, 0, 255)};
        other = finder
                    .find(static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                          static_cast<std::uint32_t>(t[2]))
                    .index;
        if (t[0] == a.r + d[0] * m && t[1] == a.g + d[1] * m && t[2] == a.b + d[2] * m) continue;
        break;  // the way left the colour cube: no farther point to try
    }
    if (other == nearest) return mix;
    const Rgb& o = palette.entries[other];
    const std::int32_t span[3] = {o.r - a.r, o.g - a.g, o.b - a.b};
    const std::int64_t length = std::int64_t{span[0]} * span[0] + std::int64_t{span[1]} * span[1] +
                                std::int64_t{span[2]} * span[2];
    const std::int64_t along =
        std::int64_t{d[0]} * span[0] + std::int64_t{d[1]} * span[1] + std::int64_t{d[2]} * span[2];
    if (along <= 0 || length == 0) return mix;
    // The share of the second entry, in 64ths, rounded: the mix nearest the colour.
    std::int64_t level = std::min<std::int64_t>(64, (along * 128 + length) / (2 * length));
    // A weaker dither leaves a colour near either entry to that entry, and stretches the rest.
    const std::int64_t dead = (100 - std::min<std::int64_t>(strength, 100)) * 32 / 100;
    if (level <= dead) return mix;
    if (level >= 64 - dead) {
        level = 64;
    } else {
        level = (level - dead) * 64 / (64 - 2 * dead);
    }
    mix.second = static_cast<std::uint8_t>(other);
    mix.level = static_cast<std::uint8_t>(level);
    return mix;
}

}  // namespace pixport::quantize_detail
