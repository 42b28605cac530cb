// The ordered dither (settings.dither), shared by the conversions of stored pixels and by the
// readers that convert rows as they decode them: before a channel of 8 bits v loses its s low
// bits it becomes min(255, v + ((M[y % 4][x % 4] << s) >> 4)), with x and y the pixel's column
// and row in the device's picture (row 0 at the top) and M the 4x4 matrix below.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pixport {

inline constexpr std::uint8_t kDitherMatrix[4][4] = {
    {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// What the dither adds to a channel that drops `shift` low bits, at (x, y).
constexpr unsigned dither_offset(std::size_t x, std::size_t y, unsigned shift) {
    return (unsigned{kDitherMatrix[y % 4][x % 4]} << shift) >> 4;
}

constexpr std::uint32_t dithered(std::uint32_t v, unsigned offset) {
    return std::min<std::uint32_t>(255u, v + offset);
}

}  // namespace pixport
