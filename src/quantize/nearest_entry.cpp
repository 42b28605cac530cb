#include "quantize/nearest_entry.h"

#include <algorithm>
#include <new>

namespace pixport::quantize_detail {

NearestEntry::NearestEntry(const Palette& palette, int reserved_index) {
    const std::uint32_t count = std::min<std::uint32_t>(palette.count, 256);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (static_cast<int>(i) == reserved_index) continue;
        const Rgb& e = palette.entries[i];
        entries_[count_++] = {e.r, e.g, e.b, i};
    }
    fallback_ = reserved_index == 0 ? 1u : 0u;
    std::sort(entries_, entries_ + count_, [](const Entry& a, const Entry& b) {
        return a.g != b.g ? a.g < b.g : a.index < b.index;
    });
    for (std::uint32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        sorted_colours_[i] = static_cast<std::uint32_t>((e.r << 16) | (e.g << 8) | e.b);
    }
    std::sort(sorted_colours_, sorted_colours_ + count_);
    std::uint32_t k = 0;
    for (std::uint32_t g = 0; g < 256; ++g) {
        while (k < count_ && entries_[k].g < static_cast<std::int32_t>(g)) ++k;
        start_[g] = static_cast<std::uint16_t>(k);
    }
}

NearestEntry::Found NearestEntry::find(std::uint32_t r, std::uint32_t g, std::uint32_t b) const {
    if (count_ == 0) return {fallback_, 0};
    const auto ir = static_cast<std::int32_t>(r);
    const auto ig = static_cast<std::int32_t>(g);
    const auto ib = static_cast<std::int32_t>(b);
    std::uint32_t best = ~0u;
    std::uint32_t best_index = ~0u;
    auto consider = [&](const Entry& e) {
        const std::int32_t dr = e.r - ir;
        const std::int32_t dg = e.g - ig;
        const std::int32_t db = e.b - ib;
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (d < best || (d == best && e.index < best_index)) {
            best = d;
            best_index = e.index;
        }
    };
    std::int32_t up = start_[g];
    std::int32_t down = up - 1;
    const auto n = static_cast<std::int32_t>(count_);
    bool up_open = up < n;
    bool down_open = down >= 0;
    while (up_open || down_open) {
        if (up_open) {
            const Entry& e = entries_[up];
            const std::int32_t dg = e.g - ig;
            if (static_cast<std::uint32_t>(dg * dg) > best) {
                up_open = false;
            } else {
                consider(e);
                up_open = ++up < n;
            }
        }
        if (down_open) {
            const Entry& e = entries_[down];
            const std::int32_t dg = e.g - ig;
            if (static_cast<std::uint32_t>(dg * dg) > best) {
                down_open = false;
            } else {
                consider(e);
                down_open = --down >= 0;
            }
        }
    }
    return {best_index, best};
}

std::uint32_t NearestEntry::find_cached(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    if (!cache_) {
        cache_.reset(new (std::nothrow) std::uint64_t[std::size_t{1} << kCacheBits]());
        if (!cache_) return find(r, g, b).index;
    }
    const std::uint32_t colour = (r << 16) | (g << 8) | b;
    const std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kCacheBits);
    const std::uint64_t tag = std::uint64_t{colour | (1u << 24)} << 8;
    const std::uint64_t cached = cache_[slot];
    if ((cached & ~std::uint64_t{0xFF}) == tag) return static_cast<std::uint32_t>(cached & 0xFFu);
    const std::uint32_t index = find(r, g, b).index;
    cache_[slot] = tag | index;
    return index;
}

}  // namespace pixport::quantize_detail

namespace pixport::quantize_detail {

bool NearestEntry::is_entry(std::uint32_t colour) const {
    return std::binary_search(sorted_colours_, sorted_colours_ + count_, colour);
}

}  // namespace pixport::quantize_detail
