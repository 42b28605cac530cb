// The pixel mode: the conversion a job asks of an image (the settings), and the one a reader
// chose for the picture it read (the image result).
#pragma once

#include <cstdint>

namespace pixport {

enum class PixelMode : std::uint8_t {
    raw,        // no image work: the input's bytes go out as they are
    automatic,  // an image by its name: the picture's own bit count picks the conversion
    bits4,      // -b4: 4-bit indices, two a byte
    bits8,      // -b8: 8-bit indices (their RGB332 colours with -332)
    bits24,     // -b24: 24-bit colour reduced to RGB565
    bits32,     // -b32: 32-bit colour reduced to RGB565
    stored,     // a result only: a BMP of another bit count, its pixels passed on as stored
};

// The bits a pixel of the mode's input takes: 4, 8, 24 or 32; 0 for the other modes.
constexpr std::uint32_t pixel_mode_bits(PixelMode mode) {
    switch (mode) {
        case PixelMode::bits4: return 4;
        case PixelMode::bits8: return 8;
        case PixelMode::bits24: return 24;
        case PixelMode::bits32: return 32;
        case PixelMode::raw:
        case PixelMode::automatic:
        case PixelMode::stored: break;
    }
    return 0;
}

// What automatic mode makes of a BMP's bit count: 4, 8, 24 and 32 their own mode, a count of
// 0 no pixel mode at all, any other count its pixels as stored.
constexpr PixelMode pixel_mode_of_bits(std::uint32_t bits) {
    switch (bits) {
        case 0: return PixelMode::raw;
        case 4: return PixelMode::bits4;
        case 8: return PixelMode::bits8;
        case 24: return PixelMode::bits24;
        case 32: return PixelMode::bits32;
        default: return PixelMode::stored;
    }
}

// The modes whose output is palette indices (-b4, -b8), and those that reduce colour to
// RGB565 (-b24, -b32).
constexpr bool gives_indices(PixelMode mode) {
    return mode == PixelMode::bits4 || mode == PixelMode::bits8;
}
constexpr bool gives_rgb565(PixelMode mode) {
    return mode == PixelMode::bits24 || mode == PixelMode::bits32;
}

}  // namespace pixport
