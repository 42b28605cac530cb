// What a file's first bytes say it is: the image formats a user may hand the tool by mistake,
// text, or neither. Used for the lines that tell a user why a file was not read as meant.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/readers.h"

namespace pixport {

// `readable`: a format of the reader table (readers.h); the others are formats a user may hand
// the tool by mistake.
enum class FileKind { empty, readable, webp, tiff, qoi, text, other };

struct FileStart {
    FileKind kind = FileKind::other;
    const ImageReader* reader = nullptr;  // FileKind::readable: its reader
    ImageFacts facts;                     // and what its header says
};

// Looks at the first bytes of `data` (the whole file, or as much of it as is loaded). A format
// of the reader table counts only with a header its reader knows (a BMP needs "BM" and an info
// header size the format has), so that raw data that happens to begin like one is not taken
// for one.
FileStart identify_file_start(std::span<const std::uint8_t> data);

// "a JPEG image", "a PNG image", ...; nullptr for empty, text and other.
const char* image_kind_name(const FileStart& start);

// What the first bytes are, in words: "a JPEG image", "a text file", "an empty file",
// "4 bytes: 01 02 03 04", or "its first bytes are 7f 45 4c 46 02 01 01 00".
std::string describe_file_start(std::span<const std::uint8_t> data);

}  // namespace pixport
