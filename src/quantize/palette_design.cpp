#include "quantize/palette_design.h"

#include <algorithm>
#include <vector>

#include "quantize/colour_histogram.h"

namespace pixport::quantize_detail {

namespace {

__extension__ typedef __int128 Int128;

std::uint32_t channel(std::uint32_t colour, int c) { return (colour >> (16 - 8 * c)) & 0xFFu; }

struct Box {
    std::size_t begin;
    std::size_t end;
    Int128 error;  // sum of squared distances to the box's mean, times nothing (exact)
};

Int128 box_error(const WeightedColour* colours, std::size_t begin, std::size_t end,
                 Int128 per_channel[3]) {
    std::uint64_t w = 0;
    std::uint64_t s[3] = {0, 0, 0};
    Int128 s2[3] = {0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint64_t n = colours[i].count;
        w += n;
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t v = channel(colours[i].colour, c);
            s[c] += n * v;
            s2[c] += static_cast<Int128>(n * v * v);
        }
    }
    Int128 total = 0;
    for (int c = 0; c < 3; ++c) {
        per_channel[c] = w == 0 ? 0 : s2[c] - static_cast<Int128>(s[c]) * s[c] / w;
        total += per_channel[c];
    }
    return total;
}

Rgb box_mean(const WeightedColour* colours, std::size_t begin, std::size_t end) {
    std::uint64_t w = 0;
    std::uint64_t s[3] = {0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint64_t n = colours[i].count;
        w += n;
        for (int c = 0; c < 3; ++c) s[c] += n * channel(colours[i].colour, c);
    }
    if (w == 0) return {};
    return {static_cast<std::uint8_t>((s[0] + w / 2) / w), static_cast<std::uint8_t>((s[1] + w / 2) / w),
            static_cast<std::uint8_t>((s[2] + w / 2) / w)};
}

// Splits the box along `axis` where the two halves' summed squared error is smallest.
std::size_t best_split(WeightedColour* colours, const Box& box, int axis) {
    std::sort(colours + box.begin, colours + box.end,
              [axis](const WeightedColour& a, const WeightedColour& b) {
                  const std::uint32_t va = channel(a.colour, axis);
                  const std::uint32_t vb = channel(b.colour, axis);
                  return va != vb ? va < vb : a.colour < b.colour;
              });
    std::uint64_t total_w = 0;
    std::uint64_t total_s[3] = {0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
        total_w += colours[i].count;
        for (int c = 0; c < 3; ++c) total_s[c] += std::uint64_t{colours[i].count} * channel(colours[i].colour, c);
    }
    std::uint64_t w = 0;
    std::uint64_t s[3] = {0, 0, 0};
    Int128 best = -1;
    std::size_t best_at = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
        w += colours[i].count;
        for (int c = 0; c < 3; ++c) s[c] += std::uint64_t{colours[i].count} * channel(colours[i].colour, c);
        if (channel(colours[i].colour, axis) == channel(colours[i + 1].colour, axis)) continue;
        const std::uint64_t rest = total_w - w;
        Int128 score = 0;
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t r = total_s[c] - s[c];
            score += static_cast<Int128>(s[c]) * s[c] / w + static_cast<Int128>(r) * r / rest;
        }
        if (score > best) {
            best = score;
            best_at = i + 1;
        }
    }
    return best_at;
}

}  // namespace

std::uint32_t design_palette(WeightedColour* colours, std::size_t n, std::uint32_t max_entries,
                             Rgb* entries) {
    if (n == 0 || max_entries == 0) return 0;
    std::vector<Box> boxes;
    try {
        boxes.reserve(max_entries);
    } catch (...) {
        return 0;
    }
    Int128 per_channel[3];
    boxes.push_back({0, n, box_error(colours, 0, n, per_channel)});
    while (boxes.size() < max_entries) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2) continue;
            if (pick == boxes.size() || boxes[i].error > boxes[pick].error) pick = i;
        }
        if (pick == boxes.size()) break;
        const Box box = boxes[pick];
        box_error(colours, box.begin, box.end, per_channel);
        int axis = 0;
        for (int c = 1; c < 3; ++c) {
            if (per_channel[c] > per_channel[axis]) axis = c;
        }
        // A box of several colours has spread on some axis; the widest one splits it.
        if (per_channel[axis] == 0) {
            for (int c = 0; c < 3; ++c) {
                if (channel(colours[box.begin].colour, c) != channel(colours[box.end - 1].colour, c)) axis = c;
            }
        }
        const std::size_t at = best_split(colours, box, axis);
        boxes[pick] = {box.begin, at, box_error(colours, box.begin, at, per_channel)};
        boxes.push_back({at, box.end, box_error(colours, at, box.end, per_channel)});
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) entries[i] = box_mean(colours, boxes[i].begin, boxes[i].end);
    return static_cast<std::uint32_t>(boxes.size());
}

}  // namespace pixport::quantize_detail
