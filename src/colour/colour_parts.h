// The colour stage's modules, for one another (colour.h is the stage's face): the checks that
// wait for the picture, the palette entries a job maps onto, and the work on a picture that
// arrives as indices of its own palette.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/colour.h"
#include "colour/palette_file.h"
#include "core/failure.h"
#include "core/picture.h"
#include "core/pixel_mode.h"
#include "core/run_settings.h"

namespace pixport {

inline constexpr std::uint32_t kLeastColours = 2;
inline constexpr std::uint32_t kMostColours = 256;
inline constexpr std::uint32_t kMostColours4 = 16;

// The refusals that wait for the picture: in automatic mode its bit count chose the output,
// `pixel_mode`.
Failure check_colour_output(const RunSettings& settings, const ColourOptionText& text,
                            PixelMode pixel_mode);

// The palette entries a job maps onto: a 1024-byte palette file gives -b4 its first 16.
std::uint32_t palette_entries(const PaletteColours& palette, const RunSettings& settings);

// Distinct colours among the entries an indexed picture's opaque pixels use (`keyed`: the
// picture's transparent entries are left out), and the highest index any pixel uses.
std::uint32_t distinct_used_colours(const std::uint8_t* indices, std::size_t count,
                                    const Picture& picture, bool keyed, unsigned& highest);

// Palette entries the opaque pixels use: every index but the reserved one (negative: none).
std::uint32_t entries_used(const std::uint8_t* indices, std::size_t count, int reserved);

// The pixels of a picture (`data`, `pixels` of them, `available` bytes from `data` free to use)
// and the job's mode in effect (-b4 or -b8).
struct StagePixels {
    std::uint8_t* data = nullptr;
    std::size_t pixels = 0;
    std::size_t available = 0;
    PixelMode mode = PixelMode::bits8;
};

// A picture that arrives as indices of its own palette (`unpacked`: one a byte for a -b4 job).
// It keeps its indices unless the options need its colours: their transparent entries' pixels
// become --transparent's index and -b4 indices are packed, and `kept` is set. Otherwise its
// pixels are replaced in place by their colours (`bytes` 3, or 4 with alpha when it has
// transparent entries and --transparent is given) for the colour work. A failure when the
// buffer cannot hold them, when --transparent names an index its opaque pixels have (without
// --colors, which numbers the picture anew around it), or when -b4 indices kept would not fit
// 4 bits.
Failure take_indexed_picture(const RunSettings& settings, bool unpacked, const StagePixels& px,
                             ImageResult& image, ColourOutcome& outcome, bool& kept,
                             unsigned& bytes);

// The failure of a picture whose colour work does not fit the buffer.
Failure colour_memory_failure(const Picture& picture);

}  // namespace pixport
