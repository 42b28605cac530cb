// Choosing the colours of a reduced palette from a picture's colour histogram.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quantize/quantize.h"
#include "quantize/two_threads.h"

namespace pixport::quantize_detail {

struct WeightedColour {
    std::uint32_t colour;  // packed 0xRRGGBB
    std::uint32_t count;   // pixels of that colour
};

// Chooses at most `max_entries` (1 to 256) colours for the `n` distinct colours, written to
// `entries`, and leaves in nearest[i] the nearest entry of colours[i] (smallest squared
// distance, ties to the lowest index); returns how many entries were chosen (0 when memory
// ran out). Reorders `colours`. `diffused`: the picture will be shown by error diffusion, whose
// mixes of entries serve it (a small palette then reaches further; see palette_design.cpp).
// With a `second` thread, the searches of a round run in two halves at once (the same result).
std::uint32_t design_palette(WeightedColour* colours, std::size_t n, std::uint32_t max_entries,
                             Rgb* entries, std::uint8_t* nearest, SecondThread* second,
                             bool diffused);

// The entries sorted by their distance from each entry, for the nearest-entry search that
// starts from a colour's previous entry: an entry j at least twice as far from entry a as a
// colour x is from a is no nearer to x than a is (|xj| >= |aj| - |xa| >= |xa|), so the search
// stops at the first such j in a's list. Only the nearest kListed of each list are kept in
// order (sorting all 255 each round cost more than the searches); a search that runs past them
// looks at every entry.
class EntryNeighbours {
public:
    // With a `second` thread, a round's searches run in two halves at once (see reassign).
    explicit EntryNeighbours(std::uint32_t count, SecondThread* second = nullptr)
        : count_(count), second_(second) {}

    SecondThread* second() const { return second_; }

    // Takes the entries' new places (and their count); each list is sorted again when a search
    // first needs it (after a round that moved few entries, only their colours search).
    void build(const Rgb* entries, std::uint32_t count) {
        count_ = count;
        build(entries);
    }
    void build(const Rgb* entries) {
        entries_ = entries;
        std::fill(built_, built_ + 256, false);
    }

    // The nearest entry of `colour`, ties to the lowest index, searched from `start`.
    std::uint32_t nearest(const Rgb& colour, std::uint32_t start) {
        if (!built_[start]) build_list(start);
        std::uint32_t best = start;
        const std::uint32_t start_distance = distance(colour, entries_[start]);
        std::uint32_t best_distance = start_distance;
        // An entry j with |aj| > |xa| + |xb|, b the best so far, is farther from x than b
        // (|xj| >= |aj| - |xa|); 2 (|xa|^2 + |xb|^2) is at least (|xa| + |xb|)^2, so the
        // reach shrinks from 4 |xa|^2 as nearer entries turn up, in whole numbers.
        std::uint32_t reach = start_distance * 4;
        const Near* n = lists_ + start * kListStride;
        for (; n->distance <= reach; ++n) {
            const std::uint32_t d = distance(colour, entries_[n->index]);
            if (d < best_distance || (d == best_distance && n->index < best)) {
                best = n->index;
                best_distance = d;
                reach = 2 * (start_distance + best_distance);
            }
        }
        if (n->distance == ~0u && n->index == 1) {
            // Past the listed ones with the reach not yet passed: every entry.
            for (std::uint32_t j = 0; j < count_; ++j) {
                const std::uint32_t d = distance(colour, entries_[j]);
                if (d < best_distance || (d == best_distance && j < best)) {
                    best = j;
                    best_distance = d;
                }
            }
        }
        return best;
    }

    // Sorts the list of entry a now, unless it is already: a search from a then only reads,
    // so searches may run on two threads once every list they start from is sorted.
    void prepare(std::uint32_t a) {
        if (!built_[a]) build_list(a);
    }

    static std::uint32_t distance(const Rgb& a, const Rgb& b) {
        const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
        return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
    }

private:
    struct Near {
        std::uint32_t distance;
        std::uint32_t index;
    };

    void build_list(std::uint32_t a) {
        Near* list = lists_ + a * kListStride;
        std::uint64_t keys[256];
        std::uint32_t k = 0;
        for (std::uint32_t j = 0; j < count_; ++j) {
            if (j != a) keys[k++] = (std::uint64_t{distance(entries_[a], entries_[j])} << 8) | j;
        }
        const std::uint32_t kept = std::min(k, kListed);
        std::nth_element(keys, keys + kept, keys + k);
        std::sort(keys, keys + kept);
        for (std::uint32_t i = 0; i < kept; ++i) {
            list[i] = {static_cast<std::uint32_t>(keys[i] >> 8),
                       static_cast<std::uint32_t>(keys[i] & 0xFFu)};
        }
        // The end: every entry listed, or the rest to be searched.
        list[kept] = {~0u, kept == k ? 0u : 1u};
        built_[a] = true;
    }

    static constexpr std::uint32_t kListed = 64;
    // Each list, then its end: the lists lie close together, in fewer pages and cache lines.
    static constexpr std::uint32_t kListStride = kListed + 1;
    std::uint32_t count_;
    SecondThread* second_;
    const Rgb* entries_ = nullptr;
    bool built_[256] = {};
    Near lists_[256 * kListStride];
};

}  // namespace pixport::quantize_detail
