/*
 * Finds the palette entry nearest to a colour, keeping its tables between calls. The constructor
 * copies the allowed entries, each with its palette index, and keeps a sorted list of their packed
 * colours for is_entry. search allocates the cell and recent-answer tables on its first use. It
 * builds a cell's candidate list the first time a colour in that cell is asked for, scans that
 * list, and stores the answer's position in the recent table, where the inline find reads it next
 * time. When memory runs out, search_all scans every entry.
 */
#include "quantize/nearest_entry.h"

#include <algorithm>

namespace pixport::quantize_detail {

NearestEntry::NearestEntry(const Palette& palette, int reserved_index) {
    const std::uint32_t count = std::min<std::uint32_t>(palette.count, 256);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Skipping the reserved entry shifts the positions after it: with 5 entries and reserved
        // index 2, positions 0 to 3 hold indices 0, 1, 3 and 4.
        if (static_cast<int>(i) == reserved_index) continue;
        const Rgb& e = palette.entries[i];
        entries_[count_++] = {e.r, e.g, e.b, i};
    }
    // The lowest index that is not reserved, returned when no entry is left.
    fallback_ = reserved_index == 0 ? 1u : 0u;
    for (std::uint32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        // Packed as r << 16 | g << 8 | b, the form is_entry's argument must take for the binary
        // search to match.
        sorted_colours_[i] = static_cast<std::uint32_t>((e.r << 16) | (e.g << 8) | e.b);
    }
    std::sort(sorted_colours_, sorted_colours_ + count_);
}

bool NearestEntry::is_entry(std::uint32_t colour) const {
    return std::binary_search(sorted_colours_, sorted_colours_ + count_, colour);
}

NearestEntry::Found NearestEntry::search_all(std::int32_t r, std::int32_t g, std::int32_t b) const {
    std::uint32_t best = ~0u;
    std::uint32_t best_index = ~0u;
    for (std::uint32_t k = 0; k < count_; ++k) {
        const Entry& e = entries_[k];
        const std::int32_t dr = e.r - r, dg = e.g - g, db = e.b - b;
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        // Starting from ~0u, the first entry always wins; equal distances keep the lower palette
        // index.
        if (d < best || (d == best && e.index < best_index)) {
            best = d;
            best_index = e.index;
        }
    }
    return {best_index, best};
}

namespace {

// Squared distance from v to the nearest and the farthest level of [low, high].
void axis_span(std::int32_t v, std::int32_t low, std::int32_t high, std::uint32_t& near,
               std::uint32_t& far) {
    // Inside the range the nearest distance is 0. For v = 20 and [8, 15], n = 5 and f = max(12,
    // -5) = 12.
    const std::int32_t n = v < low ? low - v : (v > high ? v - high : 0);
    const std::int32_t f = std::max(v - low, high - v);
    near = static_cast<std::uint32_t>(n * n);
    far = static_cast<std::uint32_t>(f * f);
}

}  // namespace

std::uint32_t NearestEntry::build_cell(std::uint32_t cell) {
    const std::uint32_t span = (1u << kCellBits) - 1;
    const std::uint32_t axis_bits = 8 - kCellBits;
    // With kCellBits 3, a cell is r >> 3 << 10 | g >> 3 << 5 | b >> 3. Colour (20, 40, 200) gives
    // r0 = 16, g0 = 40 and b0 = 200.
    const auto r0 = static_cast<std::int32_t>((cell >> (2 * axis_bits)) << kCellBits);
    const auto g0 =
        static_cast<std::int32_t>(((cell >> axis_bits) & ((1u << axis_bits) - 1)) << kCellBits);
    const auto b0 = static_cast<std::int32_t>((cell & ((1u << axis_bits) - 1)) << kCellBits);
    const auto s = static_cast<std::int32_t>(span);
    std::uint32_t nearest[256];
    std::uint32_t bound = ~0u;
    for (std::uint32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        std::uint32_t n[3], f[3];
        axis_span(e.r, r0, r0 + s, n[0], f[0]);
        axis_span(e.g, g0, g0 + s, n[1], f[1]);
        axis_span(e.b, b0, b0 + s, n[2], f[2]);
        nearest[i] = n[0] + n[1] + n[2];
        // Every colour of the cell lies within `bound` of the entry that gives it, so its nearest
        // entry lies no farther.
        bound = std::min(bound, f[0] + f[1] + f[2]);
    }
    // An offset and not a pointer: push_back may move candidates_.
    const auto start = static_cast<std::uint32_t>(candidates_.size());
    // A place for the list's length, filled in once the list is sorted.
    candidates_.push_back(0);
    for (std::uint32_t i = 0; i < count_; ++i) {
        // Distances reach at most 3 * 255^2, which fits above the 8-bit position. The sort
        // therefore orders by distance, then by position.
        if (nearest[i] <= bound) candidates_.push_back((nearest[i] << 8) | i);
    }
    std::sort(candidates_.begin() + start + 1, candidates_.end());
    candidates_[start] = static_cast<std::uint32_t>(candidates_.size()) - start - 1;
    cell_start_[cell] = start;
    return start;
}

NearestEntry::Found NearestEntry::search(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    if (count_ == 0) return {fallback_, 0};
    const auto ir = static_cast<std::int32_t>(r);
    const auto ig = static_cast<std::int32_t>(g);
    const auto ib = static_cast<std::int32_t>(b);
    // With few entries a plain scan is used, and no recent answer is stored.
    if (count_ <= 8) return search_all(ir, ig, ib);
    const std::uint32_t axis_bits = 8 - kCellBits;
    const std::uint32_t cell =
        ((r >> kCellBits) << (2 * axis_bits)) | ((g >> kCellBits) << axis_bits) | (b >> kCellBits);
    const std::uint32_t hash = recent_hash(r, g, b);
    std::uint32_t start = 0;
    try {
        if (cell_start_.empty()) cell_start_.assign(kCells, kUnbuilt);
        if (recent_.empty()) {
            recent_.assign(std::size_t{1} << kRecentBits, 0);
            recent_data_ = recent_.data();
        }
        start = cell_start_[cell];
        if (start == kUnbuilt) start = build_cell(cell);
    } catch (...) {
        // An allocation failed; the full scan gives the same answer.
        return search_all(ir, ig, ib);
    }
    // Taken after build_cell, which may have moved candidates_.
    const std::uint32_t* list = &candidates_[start + 1];
    const std::uint32_t* end = list + candidates_[start];
    std::uint32_t best = ~0u;
    std::uint32_t best_index = ~0u;
    std::uint32_t best_position = 0;
    for (; list != end; ++list) {
        // No colour of the cell is nearer to this entry, or to any after it, than this.
        if ((*list >> 8) > best) break;
        const Entry& e = entries_[*list & 0xFFu];
        const std::int32_t dr = e.r - ir, dg = e.g - ig, db = e.b - ib;
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (d < best || (d == best && e.index < best_index)) {
            best = d;
            best_index = e.index;
            best_position = *list & 0xFFu;
        }
    }
    // The position, not the index, is kept so that find can read entries_ and recompute the
    // distance.
    recent_data_[hash >> (24 - kRecentBits)] = recent_tag(hash) | best_position;
    return {best_index, best};
}

}  // namespace pixport::quantize_detail
