// The nearest palette entry of a colour: the smallest dR^2 + dG^2 + dB^2, ties to the lowest
// index, over the entries a pixel may take (all of them but the reserved one).
//
// Colour space is cut into cells of 8 x 8 x 8 levels. The first colour asked for in a cell
// gives the cell its list of candidates: every entry whose nearest point of the cell is no
// farther than the smallest farthest point of the cell of any entry. The nearest entry of
// any colour in the cell is in that list (it is at most that far from the colour), and so is
// every entry that ties with it. The list is sorted by that nearest-point distance, so a
// search stops at the first entry whose distance to the cell already exceeds the best found.
//
// Error diffusion asks for millions of colours, most of them asked for before: the last answers
// are kept in a table of 65536 slots, each for the colours whose hash falls in it, holding the
// rest of the colour's hash, so a colour finds its own answer and no other.
#pragma once

#include <cstdint>
#include <vector>

#include "quantize/quantize.h"

namespace pixport::quantize_detail {

class NearestEntry {
public:
    // The entries 0 to palette.count - 1 except `reserved_index`. With none left, every
    // colour gets the lowest index that is not reserved.
    NearestEntry(const Palette& palette, int reserved_index);
    // recent_data_ points into this object's own table.
    NearestEntry(const NearestEntry&) = delete;
    NearestEntry& operator=(const NearestEntry&) = delete;

    struct Found {
        std::uint32_t index;
        std::uint32_t distance;
    };
    // Should a cell's list find no memory, every entry is searched: the same answer, slower.
    Found find(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        // A recent answer is taken here, inline in the caller's loop; the search is not.
        if (recent_data_ != nullptr) {
            const std::uint32_t hash = recent_hash(r, g, b);
            const std::uint32_t kept = recent_data_[hash >> (24 - kRecentBits)];
            if ((kept & ~0xFFu) == recent_tag(hash)) {
                const Entry& e = entries_[kept & 0xFFu];
                const std::int32_t dr = e.r - static_cast<std::int32_t>(r);
                const std::int32_t dg = e.g - static_cast<std::int32_t>(g);
                const std::int32_t db = e.b - static_cast<std::int32_t>(b);
                return {e.index, static_cast<std::uint32_t>(dr * dr + dg * dg + db * db)};
            }
        }
        return search(r, g, b);
    }

    std::uint32_t candidate_count() const { return count_; }

    // Whether a colour is exactly one of the entries a pixel may take.
    bool is_entry(std::uint32_t colour) const;

private:
    struct Entry {
        std::int32_t r, g, b;
        std::uint32_t index;
    };
    static constexpr std::uint32_t kCellBits = 3;  // levels a cell spans on each axis, as bits
    static constexpr std::uint32_t kCells = 1u << (3 * (8 - kCellBits));
    static constexpr std::uint32_t kUnbuilt = ~0u;
    static constexpr std::uint32_t kRecentBits = 16;
    // A recent answer: 1 << 16 | the hash's low 24 - kRecentBits bits << 8 | the entry's
    // position.
    static constexpr std::uint32_t kRecentKept = 1u << 16;

    Found search(std::uint32_t r, std::uint32_t g, std::uint32_t b);
    Found search_all(std::int32_t r, std::int32_t g, std::int32_t b) const;
    // Multiplying by an odd number is one to one on 24 bits: a slot (the hash's high bits) and
    // the low bits kept in it give back the colour.
    static std::uint32_t recent_hash(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return (((r << 16) | (g << 8) | b) * 0x9E3779B1u) & 0xFFFFFFu;
    }
    static std::uint32_t recent_tag(std::uint32_t hash) {
        return kRecentKept | (hash & ((1u << (24 - kRecentBits)) - 1)) << 8;
    }
    std::uint32_t build_cell(std::uint32_t cell);

    Entry entries_[256];
    std::uint32_t count_ = 0;
    std::uint32_t fallback_ = 0;
    std::uint32_t sorted_colours_[256];      // the entries' packed colours, ascending
    std::vector<std::uint32_t> cell_start_;  // into candidates_, or kUnbuilt
    // Per built cell: its count, then (distance from the cell << 8 | position) of each candidate.
    std::vector<std::uint32_t> candidates_;
    std::vector<std::uint32_t> recent_;  // the recent answers, by the hash's high kRecentBits bits
    std::uint32_t* recent_data_ = nullptr;  // recent_'s, once it has its slots
};

}  // namespace pixport::quantize_detail
