/*
 * Sizes and regrows the colour table. init picks a power-of-two slot count of at least twice the
 * expected colours, from 1024 up to 2^26, so mask_ can stand for the modulus. grow doubles the
 * count and reinserts each used slot.
 */
#include "quantize/colour_histogram.h"

#include <utility>

namespace pixport::quantize_detail {

bool ColourHistogram::init(std::size_t expected_colours) {
    std::size_t count = 1024;
    while (count < expected_colours * 2 && count < (std::size_t{1} << 26)) count *= 2;
    if (!slots_.allocate(count)) return false;
    mask_ = count - 1;
    size_ = 0;
    return true;
}

bool ColourHistogram::grow() {
    const std::size_t old_count = mask_ + 1;
    ZeroedArray<Slot> old = std::move(slots_);
    // If the larger allocation fails, the old slots are restored, so the table stays usable.
    if (!slots_.allocate(old_count * 2)) {
        slots_ = std::move(old);
        return false;
    }
    mask_ = old_count * 2 - 1;
    for (std::size_t i = 0; i < old_count; ++i) {
        if (old[i].key == 0) continue;
        Slot& s = find_slot(old[i].key & (kUsed - 1));
        s = old[i];
    }
    return true;
}

}  // namespace pixport::quantize_detail
