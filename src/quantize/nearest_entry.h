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

    struct Found {
        std::uint32_t index;
        std::uint32_t distance;
    };
    // Should a cell's list find no memory, every entry is searched: the same answer, slower.
    Found find(std::uint32_t r, std::uint32_t g, std::uint32_t b);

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

    Found search_all(std::int32_t r, std::int32_t g, std::int32_t b) const;
    std::uint32_t build_cell(std::uint32_t cell);

    Entry entries_[256];
    std::uint32_t count_ = 0;
    std::uint32_t fallback_ = 0;
    std::uint32_t sorted_colours_[256];      // the entries' packed colours, ascending
    std::vector<std::uint32_t> cell_start_;  // into candidates_, or kUnbuilt
    // Per built cell: its count, then (distance from the cell << 8 | position) of each candidate.
    std::vector<std::uint32_t> candidates_;
    std::vector<std::uint32_t> recent_;  // the recent answers, by the hash's high kRecentBits bits
};

}  // namespace pixport::quantize_detail
