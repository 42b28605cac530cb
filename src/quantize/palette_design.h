// Choosing the colours of a reduced palette from a picture's colour histogram.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quantize/quantize.h"

namespace pixport::quantize_detail {

struct WeightedColour {
    std::uint32_t colour;  // packed 0xRRGGBB
    std::uint32_t count;   // pixels of that colour
};

// Chooses at most `max_entries` (1 to 256) colours for the `n` distinct colours, written to
// `entries`, and leaves in nearest[i] the nearest entry of colours[i] (smallest squared
// distance, ties to the lowest index); returns how many entries were chosen (0 when memory
// ran out). Reorders `colours`.
std::uint32_t design_palette(WeightedColour* colours, std::size_t n, std::uint32_t max_entries,
                             Rgb* entries, std::uint8_t* nearest);

}  // namespace pixport::quantize_detail
