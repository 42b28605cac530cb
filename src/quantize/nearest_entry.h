// The nearest palette entry of a colour: the smallest dR^2 + dG^2 + dB^2, ties to the lowest
// index, over the entries a pixel may take (all of them but the reserved one). The entries are
// kept sorted by green, and a search walks outwards from the colour's green until the green
// distance alone exceeds the best distance found, so it looks at few entries.
#pragma once

#include <cstdint>
#include <memory>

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
    Found find(std::uint32_t r, std::uint32_t g, std::uint32_t b) const;

    // find() through a direct-mapped cache keyed by the colour.
    std::uint32_t find_cached(std::uint32_t r, std::uint32_t g, std::uint32_t b);

    std::uint32_t candidate_count() const { return count_; }

    // Whether a colour is exactly one of the entries a pixel may take.
    bool is_entry(std::uint32_t colour) const;

private:
    struct Entry {
        std::int32_t r, g, b;
        std::uint32_t index;
    };
    Entry entries_[256];
    std::uint32_t count_ = 0;
    std::uint32_t fallback_ = 0;
    // g -> the first sorted entry whose green is at least g.
    std::uint16_t start_[256];
    std::uint32_t sorted_colours_[256];  // the entries' packed colours, ascending
    static constexpr std::uint32_t kCacheBits = 14;
    std::unique_ptr<std::uint64_t[]> cache_;  // (colour | 1 << 24) << 8 | index; 0 empty
};

}  // namespace pixport::quantize_detail
