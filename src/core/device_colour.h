// The device's colour rules: how an 8-bit-a-channel colour is packed into the device's RGB565
// and RGB332 pixels (the high bits of each channel kept, the low ones dropped), and what colour
// the device shows for each packed value (each channel widened back to 8 bits by repeating its
// bits). Every stage that packs or shows a device colour takes the rule from here: the pixel
// conversions, the readers that convert rows as they decode them, the preview, and the colour
// reduction.
#pragma once

#include <cstdint>

namespace pixport {

// RGB565: red in bits 15-11, green in 10-5, blue in 4-0. Stored low byte first.
constexpr std::uint16_t rgb565_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// rgb565_of for a pixel held as one word, blue in bits 0-7, green in 8-15 and red in 16-23 (as
// a little-endian load of the stored blue, green, red bytes gives it): the same rule in three
// masks, the form the conversions' wide loops apply to several pixels at once.
constexpr std::uint32_t rgb565_of_bgr(std::uint32_t bgr) {
    return ((bgr >> 8) & 0xF800u) | ((bgr >> 5) & 0x07E0u) | ((bgr >> 3) & 0x001Fu);
}

// RGB332: red in bits 7-5, green in 4-2, blue in 1-0.
constexpr std::uint8_t rgb332_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>(((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6));
}

// The red, green and blue a device shows for an RGB565 value, into rgb[0..2].
constexpr void rgb_of_565(std::uint32_t value, std::uint8_t* rgb) {
    const std::uint32_t r = (value >> 11) & 0x1Fu;
    const std::uint32_t g = (value >> 5) & 0x3Fu;
    const std::uint32_t b = value & 0x1Fu;
    rgb[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// The red, green and blue a device shows for an RGB332 value, into rgb[0..2].
constexpr void rgb_of_332(std::uint32_t value, std::uint8_t* rgb) {
    const std::uint32_t r = (value >> 5) & 7u;
    const std::uint32_t g = (value >> 2) & 7u;
    const std::uint32_t b = value & 3u;
    rgb[0] = static_cast<std::uint8_t>(r << 5 | r << 2 | r >> 1);
    rgb[1] = static_cast<std::uint8_t>(g << 5 | g << 2 | g >> 1);
    rgb[2] = static_cast<std::uint8_t>(b * 0x55u);
}

}  // namespace pixport
