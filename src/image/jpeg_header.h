// What a JPEG's markers say before any decoder runs: the frame's size, samples and channels,
// and the orientation its Exif data gives. Read here, from the file's bytes, the same way on
// every platform, so the refusals and the turn of a picture never depend on the decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pixport {

struct JpegHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t precision = 0;   // bits a sample: 8, or 12 (and 16) which the tool refuses
    std::uint32_t components = 0;  // 1 grey, 3 YCbCr (or RGB), 4 CMYK or YCCK
    bool progressive = false;
    bool lossless = false;
    // How the stored picture is turned to be upright, as Exif numbers it: 1 as stored, 2
    // mirrored left to right, 3 turned half round, 4 mirrored top to bottom, 5 mirrored along
    // the main diagonal, 6 turned a quarter clockwise, 7 mirrored along the other diagonal,
    // 8 turned a quarter anticlockwise. 1 when the file gives none or a value outside 1..8.
    unsigned orientation = 1;
};

// Walks the markers of the JPEG in `file` up to its frame header (SOF), reading the first
// Exif APP1 segment's orientation on the way. False with what is wrong in `error` when there
// is no frame header inside the file, or a segment runs past its end.
bool read_jpeg_header(std::span<const std::uint8_t> file, JpegHeader& header, std::string& error);

// The orientation tag of an Exif block (the APP1 segment's data after its length: "Exif\0\0"
// and the TIFF structure); 1 when it has none, or it does not lie inside the block.
unsigned exif_orientation(std::span<const std::uint8_t> app1);

}  // namespace pixport
