// What an input file's header says of it, as the image reader the file's first bytes pick
// describes it (image/readers.h): for the run's summary and for the warnings.
#pragma once

#include <cstdint>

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

}  // namespace pixport
