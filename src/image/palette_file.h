// The palette file of --palette: a list of colours that many pictures are mapped onto, read
// from any of the forms an artist or pixport itself writes, told apart by their content.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pixport {

enum class PaletteForm {
    jasc,       // "JASC-PAL", a version line, a count, then one "r g b" line per colour
    gimp,       // "GIMP Palette", header and comment lines, then "r g b name" lines
    png,        // a PNG: an indexed one's palette, any other's distinct colours
    bmp,        // a BMP: the colour table of 8 bits or fewer, else the distinct colours
    table_1024  // 1024 bytes as pixport writes them: 256 entries blue, green, red, 0
};

struct PaletteColours {
    PaletteForm form = PaletteForm::table_1024;
    // The entries in order, as the palette file holds them: blue, green, red, 0; 0 after them.
    // A 1024-byte file is taken as it is, its fourth bytes too (the job writes them as 0).
    std::uint8_t colour_table[1024] = {};
    std::uint32_t count = 0;  // 1 to 256
};

inline constexpr std::uint32_t kMostPaletteColours = 256;

// Reads the palette held in `file`. On failure returns false with `reason`, the words that say
// why the file is no palette (for example "GIMP Palette line 4: 'x' is not a colour").
// An image's pixels are decoded with the platform's PNG decoder, or read from the BMP.
bool read_palette_file(std::span<const std::uint8_t> file, PaletteColours& palette,
                       std::string& reason);

}  // namespace pixport
