// The distinct colours of a picture and how many pixels have each: an open-addressing hash
// table keyed by the 24-bit colour, which grows as colours appear. Each slot also carries a
// value that the later steps use (the palette index a colour maps to).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quantize/zeroed_memory.h"

namespace pixport::quantize_detail {

inline constexpr std::uint32_t pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r << 16) | (g << 8) | b;
}
inline constexpr std::uint32_t red_of(std::uint32_t c) { return (c >> 16) & 0xFFu; }
inline constexpr std::uint32_t green_of(std::uint32_t c) { return (c >> 8) & 0xFFu; }
inline constexpr std::uint32_t blue_of(std::uint32_t c) { return c & 0xFFu; }

class ColourHistogram {
public:
    // A slot's key is the colour with bit 24 set; 0 marks an empty slot.
    struct Slot {
        std::uint32_t key;
        std::uint32_t value;
    };
    static constexpr std::uint32_t kUsed = 1u << 24;

    // False when the table could not get its memory.
    bool init(std::size_t expected_colours);

    // Counts one more pixel of `colour` (24-bit). False when growing failed.
    bool add(std::uint32_t colour, std::uint32_t pixels = 1) {
        Slot& s = find_slot(colour);
        if (s.key == 0) {
            if ((size_ + 1) * 2 > mask_ + 1) {
                if (!grow()) return false;
                return add(colour, pixels);
            }
            s.key = colour | kUsed;
            s.value = pixels;
            ++size_;
            return true;
        }
        s.value += pixels;
        return true;
    }

    // The slot of a colour that was added (never an empty one for such a colour).
    Slot& find_slot(std::uint32_t colour) {
        const std::uint32_t key = colour | kUsed;
        std::size_t i = hash(colour) & mask_;
        while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask_;
        return slots_[i];
    }

    // Starts loading the slot where a search for `colour` begins. The table is far larger than
    // the caches and the colours of a photo's pixels hash all over it, so a pass over the
    // pixels waits on memory unless it asks for the slots some pixels ahead.
    void prefetch(std::uint32_t colour) const { __builtin_prefetch(&slots_[hash(colour) & mask_]); }

    std::size_t size() const { return size_; }
    std::size_t slot_count() const { return mask_ + 1; }
    Slot* slots() { return slots_.get(); }
    const Slot* slots() const { return slots_.get(); }

private:
    static std::size_t hash(std::uint32_t colour) {
        return static_cast<std::size_t>((colour * 0x9E3779B1u) >> 7);
    }
    bool grow();

    ZeroedArray<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace pixport::quantize_detail
