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
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

// What a file's header says of it, from its first bytes alone: for the run's summary and for
// the warnings of a job that takes an image as raw bytes.
struct ImageFacts {
    const char* kind = nullptr;         // the summary's name of the format: "bmp", "png"
    const char* colour_type = nullptr;  // "palette", "grey", "rgb", "grey_alpha", "rgba";
                                        // nullptr when the header does not say
    std::int32_t bit_depth = 0;         // with colour_type: bits a pixel (BMP) or a sample (PNG)
    // A header the format knows, not only its first bytes: raw data that happens to begin like
    // one is not warned of as an image.
    bool known_header = false;
    // The pixel option that converts it as automatic mode would ("-b8", "-b24"); nullptr when
    // only automatic mode reads it as it is.
    const char* convert_option = nullptr;
    // Whether -b8 reads its pixels as indices (or colours it indexes), rather than its stored
    // bytes as indices.
    bool b8_gives_indices = true;
    // The picture's size where the first bytes give it before any reading (0: not given), for
    // the limits a size alone decides.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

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
