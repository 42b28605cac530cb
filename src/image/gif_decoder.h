// The GIF decoder a platform provides: giflib on Linux, the Windows Imaging Component on
// Windows. Either decodes the first frame's indices; the reader walks the blocks itself (the
// screen, the palettes, the transparent index, the frames), the same way on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pixport {

// The first frame as the file's blocks describe it.
struct GifFrame {
    std::uint32_t left = 0, top = 0;  // on the logical screen
    std::uint32_t width = 0, height = 0;
    bool interlaced = false;
};

// Decodes the first frame of the GIF in `file` into `indices`: frame.height rows of
// frame.width indices, top-down in the picture's order (an interlaced frame's passes put in
// place), each row `stride` bytes after the one before. False with the decoder's words in
// `error` when the data cannot be decoded.
bool gif_decode_first_frame(std::span<const std::uint8_t> file, const GifFrame& frame,
                            std::uint8_t* indices, std::size_t stride, std::string& error);

}  // namespace pixport
