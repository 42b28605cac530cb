#include "quantize/palette_design.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "quantize/colour_histogram.h"
#include "quantize/nearest_entry.h"
#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

namespace {

// k-means rounds at most; on photos the error stops falling after about fifteen.
constexpr int kRefineRounds = 20;
// Rounds each start of a short palette gets before the better one is chosen.
constexpr int kTrialRounds = 6;
// A colour whose entry stayed is compared with the moved entries that can have come nearer
// when there are at most this many, which costs less than a search among its entry's
// neighbours.
constexpr std::uint32_t kFewMoved = 6;
// Entries up to which every moved entry counts as near (see reassign).
constexpr std::uint32_t kShortPalette = 64;
// Entries up to which a search among all of them compares each (ties to the lower index)
// rather than set up the tables of a faster search.
constexpr std::uint32_t kFewEntries = 32;
// Colours from which a round's searches run on two threads: with fewer, starting a thread
// costs about as much as it saves.
constexpr std::size_t kSplitAbove = 4096;

__extension__ typedef __int128 Int128;

std::uint32_t channel(std::uint32_t colour, int c) { return (colour >> (16 - 8 * c)) & 0xFFu; }

// Pixel count and per-channel sums of a set of colours; squared error needs the sum of squares.
struct Moments {
    std::uint64_t w = 0;
    std::uint64_t s[3] = {0, 0, 0};

    void add(std::uint32_t colour, std::uint64_t n) {
        w += n;
        for (int c = 0; c < 3; ++c) s[c] += n * channel(colour, c);
    }
    // Sum over channels of s^2 / w: the squared error of the set is (sum of squares) minus
    // this, so a split that raises it the most lowers the error the most.
    Int128 spread_gain() const {
        if (w == 0) return 0;
        if ((s[0] | s[1] | s[2]) >> 32 == 0) {
            // The squares fit 64 bits: the same quotients, without 128-bit division.
            std::uint64_t g = 0;
            for (int c = 0; c < 3; ++c) g += s[c] * s[c] / w;
            return g;
        }
        Int128 g = 0;
        for (int c = 0; c < 3; ++c) g += static_cast<Int128>(s[c]) * s[c] / w;
        return g;
    }
    Rgb mean() const {
        if (w == 0) return {};
        return {static_cast<std::uint8_t>((s[0] + w / 2) / w),
                static_cast<std::uint8_t>((s[1] + w / 2) / w),
                static_cast<std::uint8_t>((s[2] + w / 2) / w)};
    }
};

struct Box {
    std::size_t begin;
    std::size_t end;
    Moments m;
    Int128 squares;  // sum over the box's pixels of r^2 + g^2 + b^2
    Int128 error() const { return squares - m.spread_gain(); }
    // The best split: colours whose level on `axis` is below `level` go first; it lowers the
    // squared error by `reduction` (-1: the box cannot be split).
    Int128 reduction = -1;
    int axis = 0;
    std::uint32_t level = 0;
};

// Boxes of fewer colours than this note their levels as they bin them (see plan_box).
constexpr std::size_t kSmallBox = 256;

// Makes the box of colours[begin, end) and plans its split: finds the axis and the level where
// a split lowers the box's squared error the most, tried on all three axes. Each axis's colours
// are binned by level (8 bits), in one pass over the box, into `bins`, which start empty; the
// box's own sums come from the bins. Only the levels that hold colours are visited, in
// ascending order (most of the median cut's boxes are small, and hold a few levels of 256);
// `levels` and `level_count` are left listing them, for emptying the bins.
Box plan_box(const WeightedColour* colours, std::size_t begin, std::size_t end,
             Moments (&bins)[3][256], std::uint8_t (&levels)[3][256],
             std::uint32_t (&level_count)[3]) {
    Box box{begin, end, {}, 0};
    level_count[0] = level_count[1] = level_count[2] = 0;
    // A small box notes each level as it first fills; a large one finds them in the bins.
    const bool small = end - begin < kSmallBox;
    const auto bin = [&](std::size_t i, auto note) {
        const std::uint32_t colour = colours[i].colour;
        const std::uint64_t n = colours[i].count;
        const std::uint64_t v[3] = {channel(colour, 0), channel(colour, 1), channel(colour, 2)};
        for (int axis = 0; axis < 3; ++axis) {
            Moments& b = bins[axis][v[axis]];
            if (note && b.w == 0)
                levels[axis][level_count[axis]++] = static_cast<std::uint8_t>(v[axis]);
            b.w += n;
            b.s[0] += n * v[0];
            b.s[1] += n * v[1];
            b.s[2] += n * v[2];
        }
    };
    if (small) {
        for (std::size_t i = begin; i < end; ++i) bin(i, std::true_type{});
    } else {
        for (std::size_t i = begin; i < end; ++i) bin(i, std::false_type{});
    }
    for (int axis = 0; axis < 3; ++axis) {
        std::uint8_t* list = levels[axis];
        if (small) {
            std::sort(list, list + level_count[axis]);
        } else {
            for (std::uint32_t level = 0; level < 256; ++level) {
                if (bins[axis][level].w != 0)
                    list[level_count[axis]++] = static_cast<std::uint8_t>(level);
            }
        }
        const std::uint32_t count = level_count[axis];
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t level = list[k];
            const Moments& b = bins[axis][level];
            // The pixels at this level of the axis, each adding level^2 to the squares.
            box.squares += static_cast<Int128>(b.w * level * level);
            if (axis != 0) continue;
            box.m.w += b.w;
            for (int c = 0; c < 3; ++c) box.m.s[c] += b.s[c];
        }
    }
    if (end - begin < 2) return box;
    Int128 best = -1;
    for (int axis = 0; axis < 3; ++axis) {
        Moments low;
        for (std::uint32_t k = 0; k < level_count[axis]; ++k) {
            const std::uint32_t level = levels[axis][k];
            const Moments& b = bins[axis][level];
            low.w += b.w;
            for (int c = 0; c < 3; ++c) low.s[c] += b.s[c];
            // The last level: nothing is left above it (level 255 always ends here).
            if (low.w == box.m.w) break;
            Moments high;
            high.w = box.m.w - low.w;
            for (int c = 0; c < 3; ++c) high.s[c] = box.m.s[c] - low.s[c];
            const Int128 gain = low.spread_gain() + high.spread_gain();
            if (gain > best) {
                best = gain;
                box.axis = axis;
                box.level = level + 1;
            }
        }
    }
    if (best >= 0) box.reduction = std::max<Int128>(0, best - box.m.spread_gain());
    return box;
}

Box make_box(const WeightedColour* colours, std::size_t begin, std::size_t end) {
    static thread_local Moments bins[3][256];
    std::uint8_t levels[3][256];
    std::uint32_t level_count[3];
    const Box box = plan_box(colours, begin, end, bins, levels, level_count);
    // Empty again for the next box: the levels the box used.
    for (int axis = 0; axis < 3; ++axis) {
        for (std::uint32_t k = 0; k < level_count[axis]; ++k) bins[axis][levels[axis][k]] = {};
    }
    return box;
}

std::size_t split_box(WeightedColour* colours, const Box& box) {
    const int axis = box.axis;
    const std::uint32_t level = box.level;
    WeightedColour* mid = std::partition(
        colours + box.begin, colours + box.end,
        [axis, level](const WeightedColour& wc) { return channel(wc.colour, axis) < level; });
    return static_cast<std::size_t>(mid - colours);
}

// Which box the median cut splits next.
enum class SplitOrder {
    largest_error,     // the box whose colours lie farthest from its mean
    largest_reduction  // the box whose split lowers the error the most
};

// The median cut: splits boxes of colours until there are `max_entries`, or no box has two
// colours; the entries are the boxes' means, and box_of[i] is the box of colours[i].
std::uint32_t median_cut(WeightedColour* colours, std::size_t n, std::uint32_t max_entries,
                         SplitOrder order, Rgb* entries, std::uint8_t* box_of) {
    std::vector<Box> boxes;
    boxes.reserve(max_entries);
    boxes.push_back(make_box(colours, 0, n));
    while (boxes.size() < max_entries) {
        std::size_t pick = boxes.size();
        Int128 pick_key = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].reduction < 0) continue;
            const Int128 key =
                order == SplitOrder::largest_error ? boxes[i].error() : boxes[i].reduction;
            if (pick == boxes.size() || key > pick_key) {
                pick = i;
                pick_key = key;
            }
        }
        if (pick == boxes.size()) break;
        const Box box = boxes[pick];
        const std::size_t at = split_box(colours, box);
        boxes[pick] = make_box(colours, box.begin, at);
        boxes.push_back(make_box(colours, at, box.end));
    }
    const auto count = static_cast<std::uint32_t>(boxes.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i] = boxes[i].m.mean();
        std::fill(box_of + boxes[i].begin, box_of + boxes[i].end, static_cast<std::uint8_t>(i));
    }
    return count;
}

Rgb rgb_of(std::uint32_t colour) {
    return {static_cast<std::uint8_t>(red_of(colour)), static_cast<std::uint8_t>(green_of(colour)),
            static_cast<std::uint8_t>(blue_of(colour))};
}

// Gives each colour its nearest entry again after the entries in moved[0, moved_count) moved
// (`has_moved` marks them); nearest[i] held its nearest entry before, and is the search's start.
// A colour whose entry stayed is compared with the moved entries that can have come nearer
// alone, when they are few (see below); the others search among their entry's neighbours.
// With two threads, each half of the colours on a thread of its own, after the lists the
// searches start from are sorted (also in two halves): each colour's answer is its own.
void reassign(const WeightedColour* colours, std::size_t n, const Rgb* entries, std::uint32_t count,
              EntryNeighbours& neighbours, const std::uint8_t* moved, std::uint32_t moved_count,
              const bool* has_moved, std::uint8_t* nearest) {
    neighbours.build(entries, count);
    SecondThread* const second = n >= kSplitAbove ? neighbours.second() : nullptr;
    // Each entry that stayed: how far its farthest colour is (squared). In a short palette,
    // whose colours lie far from their entries, most moved ones are near every entry, and
    // measuring costs more than it saves: all are listed below.
    const bool measure = count > kShortPalette;
    // (Each half of the colours on its own, then the larger of the two; with two threads
    // there are thousands of colours: the second half starts past 0. Unmeasured, every entry
    // counts as taken by some colour: its list costs little in a short palette.)
    std::uint32_t radii[2][256];
    bool needs[2][256] = {};
    for (auto& radius : radii) std::fill(radius, radius + 256, measure ? 0u : ~0u / 4);
    if (!measure) std::fill(needs[0], needs[0] + 256, true);
    const auto measure_half = [&](std::size_t begin, std::size_t end) {
        const int half = begin == 0 ? 0 : 1;
        std::uint32_t* radius = radii[half];
        bool* needed = needs[half];
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t a = nearest[i];
            needed[a] = true;
            if (!has_moved[a]) {
                radius[a] = std::max(
                    radius[a], EntryNeighbours::distance(rgb_of(colours[i].colour), entries[a]));
            }
        }
    };
    if (measure) split_in_two(second, n, measure_half);
    std::uint32_t radius[256];
    bool needed[256];
    for (std::uint32_t a = 0; a < 256; ++a) {
        radius[a] = std::max(radii[0][a], radii[1][a]);
        needed[a] = needs[0][a] || needs[1][a];
    }
    // A colour x of an entry a that stayed was nearer to a than to every entry that stayed
    // (or as near, at a higher index), and they still are where they were: only a moved entry
    // j can have come as near, and then |aj| <= |ax| + |xj| <= 2 |ax|, within twice a's
    // radius. Those are listed for each such a; with more than kFewMoved, its colours search.
    std::uint8_t near_moved[256 * 256];
    std::uint32_t near_begin[257] = {};
    std::uint32_t listed = 0;
    for (std::uint32_t a = 0; a < count; ++a) {
        near_begin[a] = listed;
        if (!needed[a] || has_moved[a]) continue;
        const std::uint64_t limit = std::uint64_t{radius[a]} * 4;
        for (std::uint32_t m = 0; m < moved_count; ++m) {
            const std::uint32_t j = moved[m];
            if (EntryNeighbours::distance(entries[a], entries[j]) <= limit)
                near_moved[listed++] = static_cast<std::uint8_t>(j);
        }
    }
    near_begin[count] = listed;
    const auto searches = [&](std::uint32_t a) {
        return has_moved[a] || near_begin[a + 1] - near_begin[a] > kFewMoved;
    };
    if (second != nullptr) {
        std::uint8_t starts[256];
        std::uint32_t start_count = 0;
        for (std::uint32_t a = 0; a < count; ++a) {
            if (needed[a] && searches(a)) starts[start_count++] = static_cast<std::uint8_t>(a);
        }
        split_in_two(second, start_count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) neighbours.prepare(starts[k]);
        });
    }
    split_in_two(second, n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Rgb colour = rgb_of(colours[i].colour);
            const std::uint32_t was = nearest[i];
            if (searches(was)) {
                nearest[i] = static_cast<std::uint8_t>(neighbours.nearest(colour, was));
                continue;
            }
            std::uint32_t best = was;
            std::uint32_t best_distance = EntryNeighbours::distance(colour, entries[was]);
            for (std::uint32_t k = near_begin[was]; k < near_begin[was + 1]; ++k) {
                const std::uint32_t j = near_moved[k];
                const std::uint32_t d = EntryNeighbours::distance(colour, entries[j]);
                if (d < best_distance || (d == best_distance && j < best)) {
                    best = j;
                    best_distance = d;
                }
            }
            nearest[i] = static_cast<std::uint8_t>(best);
        }
    });
}

// What `nearest` holds when a refinement starts.
enum class Start {
    anywhere,  // nothing: each colour's nearest entry is searched among all
    near,      // an entry near each colour, to start its search from
    exact,     // each colour's nearest entry
    moved      // each colour's nearest entry before the entries in `moved` moved
};

// Lloyd's k-means over the histogram: every colour goes to its nearest entry, every entry
// moves to the weighted mean of its colours, until the entries stop moving or the rounds run
// out. All sums are integers, so each round gives the same entries on every platform. With
// Start::near the search finds the nearest entry from any start; from a near one it looks at
// few others. Leaves in `nearest` each colour's nearest entry of the final entries, and in
// `error` the squared error of the pixels against them.
bool refine(const WeightedColour* colours, std::size_t n, Rgb* entries, std::uint32_t count,
            int rounds, Start start, EntryNeighbours& neighbours, std::uint8_t* nearest,
            std::uint64_t& error, const std::uint8_t* start_moved = nullptr,
            std::uint32_t start_moved_count = 0) {
    Moments sums[256];
    if (start == Start::near || start == Start::moved) {
        // Near: as if every entry had moved, so that every colour searches.
        bool has_moved[256];
        std::fill(has_moved, has_moved + 256, start == Start::near);
        for (std::uint32_t m = 0; m < start_moved_count; ++m) has_moved[start_moved[m]] = true;
        reassign(colours, n, entries, count, neighbours, start_moved, start_moved_count, has_moved,
                 nearest);
    } else if (start == Start::anywhere && count <= kFewEntries) {
        // Few entries: each compared, with no tables to set up first.
        for (std::size_t i = 0; i < n; ++i) {
            const Rgb colour = rgb_of(colours[i].colour);
            std::uint32_t best = 0;
            std::uint32_t best_distance = EntryNeighbours::distance(colour, entries[0]);
            for (std::uint32_t k = 1; k < count; ++k) {
                const std::uint32_t d = EntryNeighbours::distance(colour, entries[k]);
                if (d < best_distance) {
                    best = k;
                    best_distance = d;
                }
            }
            nearest[i] = static_cast<std::uint8_t>(best);
        }
    } else if (start == Start::anywhere) {
        Palette palette;
        palette.count = count;
        std::copy(entries, entries + count, palette.entries);
        NearestEntry finder(palette, kNoReservedIndex);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = colours[i].colour;
            nearest[i] =
                static_cast<std::uint8_t>(finder.find(red_of(c), green_of(c), blue_of(c)).index);
        }
    }
    for (int round = 0; round < rounds; ++round) {
        std::fill(sums, sums + count, Moments{});
        for (std::size_t i = 0; i < n; ++i)
            sums[nearest[i]].add(colours[i].colour, colours[i].count);
        std::uint8_t moved[256];
        bool has_moved[256] = {};
        std::uint32_t moved_count = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (sums[k].w == 0) continue;
            const Rgb m = sums[k].mean();
            if (m.r != entries[k].r || m.g != entries[k].g || m.b != entries[k].b) {
                moved[moved_count++] = static_cast<std::uint8_t>(k);
                has_moved[k] = true;
            }
            entries[k] = m;
        }
        if (moved_count == 0) break;
        reassign(colours, n, entries, count, neighbours, moved, moved_count, has_moved, nearest);
    }
    error = 0;
    for (std::size_t i = 0; i < n; ++i) {
        error += colours[i].count * std::uint64_t{EntryNeighbours::distance(
                                        rgb_of(colours[i].colour), entries[nearest[i]])};
    }
    return true;
}

// The distance (squared, 200: about 14 levels) at which a colour's weight doubles when the
// design leans toward badly served colours: weight = pixels (1 + (d / kLean)^2).
constexpr std::uint64_t kLean = 200;
// Below this level in its brightest channel, a colour's distance from its entry counts
// (kDarkStep + kDarkBelow - level) / kDarkStep times in that weight: 9 times for black.
constexpr std::uint32_t kDarkBelow = 64;
constexpr std::uint32_t kDarkStep = 8;
// The k-means rounds with those weights, then with the pixels' own.
constexpr int kLeanRounds = 4;
constexpr int kSettleRounds = 4;
// How much the squared error may rise for it, as a fraction: 1 / kLeanCost.
constexpr std::uint64_t kLeanCost = 50;
// When the picture is diffused and the lean costs more than that, milder leans are tried: the
// distance from this many times kLean down, halved each time (see design_palette).
constexpr std::uint64_t kMildestLean = 64;

// k-means minimises the squared error, in which a small group of colours far from every entry
// (a face's red among greens, a mouth in a painting, dark violet next to dark blue) weighs
// little; a viewer sees it at once. So after the design, each colour's weight grows with the
// square of its distance from its entry, a few rounds move the entries toward the worst
// served, and a few rounds with the pixels' own weights settle them again (the entries that
// went to far colours mostly stay there). The result is kept when the squared error rose by
// at most 1 / kLeanCost; otherwise the first design stays.
// `lean` is the distance (squared) at which a colour's weight doubles; `leaned` tells whether
// the result was kept.
bool reweigh(const WeightedColour* colours, std::size_t n, Rgb* entries, std::uint32_t count,
             EntryNeighbours& neighbours, std::uint8_t* nearest, std::uint64_t& error,
             std::uint64_t lean, bool& leaned) {
    leaned = false;
    std::unique_ptr<WeightedColour[]> leaning(new (std::nothrow) WeightedColour[n]);
    std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[n]);
    if (!leaning || !kept) return false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t d = EntryNeighbours::distance(rgb_of(colours[i].colour), entries[nearest[i]]);
        // A dark colour's error counts for more: a few levels there are a large change of
        // light to the eye (a near-black green shown a few levels brighter stands out).
        const Rgb c = rgb_of(colours[i].colour);
        const std::uint32_t brightest = std::max({c.r, c.g, c.b});
        if (brightest < kDarkBelow) d = d * (kDarkStep + kDarkBelow - brightest) / kDarkStep;
        // d^2 is below 2^43 and the pixels below 2^32: the product needs 128 bits.
        const Int128 w =
            static_cast<Int128>(colours[i].count) * (lean * lean + d * d) / (lean * lean);
        leaning[i] = {colours[i].colour, static_cast<std::uint32_t>(std::min<Int128>(w, ~0u))};
    }
    Rgb before[256];
    std::copy(entries, entries + count, before);
    std::copy(nearest, nearest + n, kept.get());
    std::uint64_t leaning_error = 0;
    if (!refine(leaning.get(), n, entries, count, kLeanRounds, Start::exact, neighbours, nearest,
                leaning_error))
        return false;
    std::uint64_t settled = 0;
    if (!refine(colours, n, entries, count, kSettleRounds, Start::exact, neighbours, nearest,
                settled))
        return false;
    if (settled - settled / (kLeanCost + 1) <= error) {
        error = settled;
        leaned = true;
        return true;
    }
    std::copy(before, before + count, entries);
    std::copy(kept.get(), kept.get() + n, nearest);
    return true;
}

// The most entries a palette may have for the lean and the swaps to run (see design_palette).
constexpr std::uint32_t kSmallPalette = 64;
// Swaps tried after the design at most, and the k-means rounds each gets.
constexpr int kSwapTrials = 4;
constexpr int kSwapRounds = 3;
// Colours tried as the place of a freed entry: those worst served, by distance and by
// pixels times distance.
constexpr int kCandidates = 4;

// k-means keeps to a local minimum, and the median cut that starts it splits boxes by their
// squared error: a small group of colours far from every other one (a bright tile among dark
// ones, a mouth in a painting) can end up shared by an entry that serves it badly, although an
// entry of its own would lower the error more than two close entries merged into one raise
// it. Each trial merges the two entries whose merge costs least, places the freed entry on the
// colour that gains most from one (summed over the colours that would take it), refines, and
// keeps the result only when the squared error fell; so the palette's error never rises.
bool swap_entries(const WeightedColour* colours, std::size_t n, Rgb* entries, std::uint32_t count,
                  EntryNeighbours& neighbours, std::uint8_t* nearest, std::uint64_t& error) {
    if (count < 2) return true;
    std::unique_ptr<std::uint32_t[]> served(new (std::nothrow) std::uint32_t[n]);
    std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[n]);
    if (!served || !kept) return false;
    for (int trial = 0; trial < kSwapTrials; ++trial) {
        // Each colour's distance from its entry, and each entry's pixels.
        std::uint64_t weight[256] = {};
        for (std::size_t i = 0; i < n; ++i) {
            served[i] = EntryNeighbours::distance(rgb_of(colours[i].colour), entries[nearest[i]]);
            weight[nearest[i]] += colours[i].count;
        }
        // The cheapest merge: of two entries with weights a and b, ab / (a + b) times their
        // squared distance (an entry with no pixels costs nothing).
        // (The pixels fit 32 bits, so ab does 64, and ab / (a + b) 32.)
        std::uint64_t merge_cost = ~std::uint64_t{0};
        std::uint32_t drop = 0, into = 0;
        for (std::uint32_t a = 0; a < count; ++a) {
            for (std::uint32_t b = a + 1; b < count; ++b) {
                const std::uint64_t w = weight[a] + weight[b];
                const std::uint64_t cost =
                    w == 0 ? 0
                           : weight[a] * weight[b] / w *
                                 EntryNeighbours::distance(entries[a], entries[b]);
                if (cost < merge_cost) {
                    merge_cost = cost;
                    drop = weight[a] < weight[b] ? a : b;
                    into = weight[a] < weight[b] ? b : a;
                }
            }
        }
        // The candidates: the colours farthest from their entries, by distance and by pixels
        // times distance (ties to the lower index).
        std::size_t candidate[2 * kCandidates];
        int candidates = 0;
        for (int by_pixels = 0; by_pixels < 2; ++by_pixels) {
            std::size_t top[kCandidates];
            std::uint64_t top_key[kCandidates];
            int filled = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t key =
                    by_pixels ? std::uint64_t{served[i]} * colours[i].count : served[i];
                if (key == 0 || (filled == kCandidates && key <= top_key[filled - 1])) continue;
                int at = filled < kCandidates ? filled++ : kCandidates - 1;
                for (; at > 0 && top_key[at - 1] < key; --at) {
                    top[at] = top[at - 1];
                    top_key[at] = top_key[at - 1];
                }
                top[at] = i;
                top_key[at] = key;
            }
            for (int k = 0; k < filled; ++k) candidate[candidates++] = top[k];
        }
        // What an entry on each candidate would take off the error, on the current entries.
        std::uint64_t best_gain = 0;
        std::size_t place = n;
        for (int k = 0; k < candidates; ++k) {
            const Rgb at = rgb_of(colours[candidate[k]].colour);
            std::uint64_t gain = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t d = EntryNeighbours::distance(rgb_of(colours[i].colour), at);
                if (d < served[i]) gain += std::uint64_t{served[i] - d} * colours[i].count;
            }
            if (gain > best_gain) {
                best_gain = gain;
                place = candidate[k];
            }
        }
        if (place == n || best_gain <= merge_cost) break;
        Rgb before[256];
        std::copy(entries, entries + count, before);
        std::copy(nearest, nearest + n, kept.get());
        const std::uint64_t w = weight[drop] + weight[into];
        if (w != 0) {
            Moments m;
            m.w = w;
            const Rgb& a = entries[drop];
            const Rgb& b = entries[into];
            m.s[0] = weight[drop] * a.r + weight[into] * b.r;
            m.s[1] = weight[drop] * a.g + weight[into] * b.g;
            m.s[2] = weight[drop] * a.b + weight[into] * b.b;
            entries[into] = m.mean();
        }
        entries[drop] = rgb_of(colours[place].colour);
        std::uint64_t swapped = 0;
        const std::uint8_t changed[2] = {static_cast<std::uint8_t>(drop),
                                         static_cast<std::uint8_t>(into)};
        if (!refine(colours, n, entries, count, kSwapRounds, Start::moved, neighbours, nearest,
                    swapped, changed, w != 0 ? 2 : 1))
            return false;
        if (swapped >= error) {
            std::copy(before, before + count, entries);
            std::copy(kept.get(), kept.get() + n, nearest);
            break;
        }
        error = swapped;
    }
    return true;
}

// How far the extreme entries move toward the colours beyond them, as a fraction:
// kReachNumerator / kReachDenominator of the way.
constexpr std::uint32_t kReachNumerator = 1;
constexpr std::uint32_t kReachDenominator = 3;

// Diffusion shows a colour as a mix of entries, and a mix reaches only the levels between its
// entries: where the colours below the lowest entry on a channel (a dark grey under the
// darkest entry, a sky's brightest blue over the lightest one) are shown, the error carried
// toward them is never paid back. So the entry lowest on each channel moves part of the way
// toward the mean level of its colours below it, and the highest toward its colours above it.
// The squared error rises a little; the diffused picture's extremes come back. (Ties: the
// lowest index.)
void reach_extremes(const WeightedColour* colours, std::size_t n, Rgb* entries, std::uint32_t count,
                    const std::uint8_t* nearest) {
    for (int c = 0; c < 3; ++c) {
        const auto level = [c](Rgb& e) -> std::uint8_t& {
            return c == 0 ? e.r : c == 1 ? e.g : e.b;
        };
        std::uint32_t low = 0, high = 0;
        for (std::uint32_t k = 1; k < count; ++k) {
            if (level(entries[k]) < level(entries[low])) low = k;
            if (level(entries[k]) > level(entries[high])) high = k;
        }
        for (const std::uint32_t e : {low, high}) {
            const std::uint32_t at = level(entries[e]);
            std::uint64_t w = 0, sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (nearest[i] != e) continue;
                const std::uint32_t v = channel(colours[i].colour, c);
                if (e == low ? v >= at : v <= at) continue;
                w += colours[i].count;
                sum += std::uint64_t{colours[i].count} * v;
            }
            if (w == 0) continue;
            const auto beyond = static_cast<std::uint32_t>((sum + w / 2) / w);
            level(entries[e]) =
                static_cast<std::uint8_t>((at * (kReachDenominator - kReachNumerator) +
                                           beyond * kReachNumerator + kReachDenominator / 2) /
                                          kReachDenominator);
        }
    }
}

}  // namespace

std::uint32_t design_palette(WeightedColour* colours, std::size_t n, std::uint32_t max_entries,
                             Rgb* entries, std::uint8_t* nearest, SecondThread* second,
                             bool diffused) {
    if (n == 0 || max_entries == 0) return 0;
    // A short palette: two median cuts, a few k-means rounds each. k-means keeps to the local
    // minimum its start leads to, and which start leads lower differs from picture to picture;
    // the lower one then gets the rest of the rounds. (Each cut reorders the colours, so the
    // last refinement assigns them afresh.) A long palette: the cut that splits the box whose
    // split lowers the error most, and every round. There the two ended within 0.03 dB on
    // photos (and the same on most), and the second trial cost a sixth of the job's time.
    // A colour's own box is a near start for its first search.
    // One table of neighbour lists for every refinement (130 KB, which each call
    // allocating afresh paid for in page faults on a small picture).
    std::unique_ptr<EntryNeighbours> neighbours(new (std::nothrow)
                                                    EntryNeighbours(max_entries, second));
    if (!neighbours) return 0;
    const bool short_palette = max_entries <= kSmallPalette;
    std::uint32_t best_count = 0;
    std::uint64_t best_error = 0;
    bool best_is_last = false;
    for (const SplitOrder order : {SplitOrder::largest_error, SplitOrder::largest_reduction}) {
        if (!short_palette && order != SplitOrder::largest_reduction) continue;
        Rgb trial[256];
        std::uint32_t count = 0;
        try {
            count = median_cut(colours, n, max_entries, order, trial, nearest);
        } catch (...) {
            return 0;
        }
        std::uint64_t error = 0;
        if (!refine(colours, n, trial, count, short_palette ? kTrialRounds : kRefineRounds,
                    Start::near, *neighbours, nearest, error))
            return 0;
        best_is_last = best_count == 0 || error < best_error;
        if (best_is_last) {
            best_count = count;
            best_error = error;
            std::copy(trial, trial + count, entries);
        }
    }
    // The lean and the swaps pay where a palette is short: with up to 64 entries a small,
    // far-off group of colours is what a viewer misses first. With more, such groups mostly
    // have an entry already, and the extra rounds cost a fifth more time for little.
    if (!short_palette) return best_count;
    // When the last trial won, `nearest` already holds its colours' entries.
    std::uint64_t error = 0;
    if (!refine(colours, n, entries, best_count, kRefineRounds - kTrialRounds,
                best_is_last ? Start::exact : Start::anywhere, *neighbours, nearest, error))
        return 0;
    bool leaned = false;
    if (!reweigh(colours, n, entries, best_count, *neighbours, nearest, error, kLean, leaned))
        return 0;
    // A diffused picture's mixes show what an entry moved toward a far group of colours left
    // behind, so there a milder lean is worth its cost when the full one was refused: the
    // strongest that is kept, found from the mildest up (a lean costs more the stronger it is,
    // so the first refused one ends the search).
    if (diffused && !leaned) {
        std::unique_ptr<std::uint8_t[]> design(new (std::nothrow) std::uint8_t[2 * n]);
        if (!design) return 0;
        std::uint8_t* const best_nearest = design.get() + n;
        Rgb first[256], kept[256];
        std::copy(entries, entries + best_count, first);
        std::copy(nearest, nearest + n, design.get());
        const std::uint64_t first_error = error;
        std::uint64_t kept_error = 0;
        bool found = false;
        for (std::uint64_t lean = kMildestLean * kLean; lean > kLean; lean /= 2) {
            std::copy(first, first + best_count, entries);
            std::copy(design.get(), design.get() + n, nearest);
            error = first_error;
            if (!reweigh(colours, n, entries, best_count, *neighbours, nearest, error, lean,
                         leaned))
                return 0;
            if (!leaned) break;
            found = true;
            std::copy(entries, entries + best_count, kept);
            std::copy(nearest, nearest + n, best_nearest);
            kept_error = error;
        }
        std::copy(found ? kept : first, (found ? kept : first) + best_count, entries);
        std::copy(found ? best_nearest : design.get(), (found ? best_nearest : design.get()) + n,
                  nearest);
        error = found ? kept_error : first_error;
    }
    if (!swap_entries(colours, n, entries, best_count, *neighbours, nearest, error)) return 0;
    if (diffused) {
        reach_extremes(colours, n, entries, best_count, nearest);
        // The moved entries change which entry is nearest: every colour searches again.
        if (!refine(colours, n, entries, best_count, 0, Start::anywhere, *neighbours, nearest,
                    error))
            return 0;
    }
    return best_count;
}

}  // namespace pixport::quantize_detail
