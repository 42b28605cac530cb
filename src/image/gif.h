// The GIF reader: the blocks are walked here (the logical screen, the first frame's place and
// palette, its transparent index, how many frames follow), the first frame's indices decoded
// through the platform's decoder (gif_decoder.h). The picture is an index picture with the
// GIF's palette as its colour table, as an indexed PNG is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"
#include "image/gif_decoder.h"
#include "image/readers.h"

namespace pixport {

// What the blocks say of a GIF, read before any decoder runs.
struct GifLayout {
    std::uint32_t screen_width = 0, screen_height = 0;
    std::uint32_t background = 0;  // the screen's background index
    GifFrame first;
    // The first frame's palette (its local one, else the global one): red, green, blue.
    std::uint32_t colours = 0;
    std::uint8_t rgb[256][3] = {};
    int transparent = -1;  // the first frame's transparent index, or -1
    std::uint32_t frames = 0;
};

// Walks the blocks of the GIF in `file`. False with what is wrong in `error` when the file is
// no GIF, has no frame, or its first frame runs past the file's end.
bool read_gif_layout(std::span<const std::uint8_t> file, GifLayout& layout, std::string& error);

// The reader table's face of this reader (readers.h).
bool claims_gif(std::span<const std::uint8_t> file);  // "GIF87a", "GIF89a"
ImageFacts describe_gif(std::span<const std::uint8_t> file);

// Decodes the first frame of the GIF in the buffer's loaded bytes onto its logical screen
// (the part the frame does not cover takes the transparent index, else the background one)
// and converts it as the settings ask: -b8 keeps its indices and palette.
bool read_gif(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure);

}  // namespace pixport
