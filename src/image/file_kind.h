// What a file's first bytes say it is: the image formats a user may hand the tool by mistake,
// text, or neither. Used for the lines that tell a user why a file was not read as meant.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pixport {

enum class FileKind { empty, bmp, png, jpeg, gif, webp, tiff, qoi, text, other };

struct FileStart {
    FileKind kind = FileKind::other;
    std::uint32_t bmp_bits = 0;  // a BMP's bit count
    bool png_indexed = false;    // a PNG of palette or grey pixels (an index image)
    // A PNG's size as its IHDR gives it; 0 when the file is too short to say.
    std::uint32_t png_width = 0;
    std::uint32_t png_height = 0;
};

// Looks at the first bytes of `data` (the whole file, or as much of it as is loaded). A BMP
// counts as one only with "BM" and an info header size the format knows, so that raw data that
// happens to begin with "BM" is not taken for one.
FileStart identify_file_start(std::span<const std::uint8_t> data);

// "a JPEG image", "a PNG image", ...; nullptr for empty, text and other.
const char* image_kind_name(FileKind kind);

// What the first bytes are, in words: "a JPEG image", "a text file", "an empty file",
// "4 bytes: 01 02 03 04", or "its first bytes are 7f 45 4c 46 02 01 01 00".
std::string describe_file_start(std::span<const std::uint8_t> data);

}  // namespace pixport
