// The ordered dither's threshold mask: each of 0 to kOrderedMaskSize^2 - 1 once. This is the 8x8
// ordered pattern, every 2x2 and 4x4 block as even as it can be: a flat colour repeats in every
// 8x8 tile. tools/blue_noise_mask.py writes a blue-noise mask in this form; measured against
// this one (docs/dithering.md, "Blue noise"), it was no better to the eye's measure and, at
// 64x64, made tile art need far more tiles.
#pragma once

#include <cstdint>

namespace pixport::quantize_detail {

inline constexpr std::uint32_t kOrderedMaskSize = 8;

inline constexpr std::uint16_t kOrderedMask[kOrderedMaskSize][kOrderedMaskSize] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

}  // namespace pixport::quantize_detail
