// The table of image readers: each input format the tool reads is one file of image/ (bmp.cpp,
// png.cpp) behind this one face, and one line of the table in readers.cpp. The driver, the
// command line, the run's summary and the warnings ask the table; none of them names a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_facts.h"
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

struct ImageReader {
    const char* format;        // as failure lines name it: "BMP"
    const char* described_as;  // as warnings name a file of it: "a BMP image"
    // Names whose last characters are one of these, in any case, ask for automatic image mode.
    std::span<const char* const> suffixes;
    std::size_t least_bytes;  // fewer bytes than this hold no header of the format
    // Whether the file's first bytes are the format's: the reader is asked to read it.
    bool (*claims)(std::span<const std::uint8_t> file);
    ImageFacts (*describe)(std::span<const std::uint8_t> file);
    // Reads the picture in the buffer's loaded bytes as the settings ask (see image_result.h):
    // either into the device's layout (or colour pixels for the colour stage), or as rows left
    // where the file stores them (PixelLayout::stored), which the conversion then rewrites. On
    // failure fills `failure` (its kind and detail; the driver names the input).
    bool (*read)(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
                 Failure& failure);
};

// Every reader, in the order their claims are tried.
std::span<const ImageReader> image_readers();

// The reader whose format the file's first bytes are; nullptr when none claims them.
const ImageReader* image_reader_for(std::span<const std::uint8_t> file);

// Whether the name asks for automatic image mode: its last characters are one of a reader's
// suffixes, in any case ("bmp", "png").
bool name_asks_image(const std::string& name);

}  // namespace pixport
