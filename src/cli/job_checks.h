// The job's sanity checks: where a command line or a picture cannot give what the user meant,
// a refusal that says what to write instead; where the result stands but would surprise, a
// warning on standard error. Each check reads the settings and the picture, never a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "core/image_buffer.h"
#include "core/picture.h"
#include "core/run_settings.h"

namespace pixport {

// What the command line said, kept for the checks once the readers have replaced settings.
struct CommandLineFacts {
    bool name_asks_image = false;  // the input's name asks for automatic image mode
    std::string cleared_mode;  // a pixel mode option that -m8 to its left cleared ("-b8")
};

// Options are applied from the last back, so an option whose every effect an option further
// left sets again does nothing: one warning each, naming both ("-b8 -b24": -b24 does nothing).
// Returns what the tile check needs to know of the options.
CommandLineFacts check_single_dash_options(int argc, const char* const* argv,
                                           const RunSettings& settings, std::FILE* warnings);

// A raw job whose payload begins with an image's signature: the bytes go out as they are,
// which is seldom what was meant. A warning that names the format and how to convert it.
void check_raw_input(const RunSettings& settings, const CommandLineFacts& facts,
                     std::span<const std::uint8_t> payload, const std::string& input_name,
                     std::FILE* console, std::FILE* warnings);

// The reason line of "Not a BMP or PNG 'name'": what the file's first bytes are.
void print_not_an_image_reason(std::span<const std::uint8_t> file, const std::string& input_name,
                               std::FILE* console, std::FILE* reasons);

// -b4 on an 8-bit BMP packs each index into 4 bits: the first pixel whose index is above 15,
// from the stored rows before they are converted. Not found for any other picture.
IndexAbove15 first_index_above_15(const RunSettings& settings, const ImageBuffer& buf,
                                  const Picture& picture);

// The refusal line of such a pixel.
void print_index_above_15(std::FILE* console, const std::string& input_name,
                          const IndexAbove15& pixel);

// --dither where the job's layout drops no bits it acts on: a warning.
void check_dither(const RunSettings& settings, std::FILE* console, std::FILE* warnings);

// A tile job cuts one byte a pixel, so its picture must be 8-bit indices (or their RGB332
// colours). From the settings as the command line left them, before the picture is read:
// prints the refusal, with the order that works, and returns false when the options alone
// cannot give such a picture. Automatic image mode passes, for check_tile_picture.
bool check_tile_settings(const RunSettings& settings, const CommandLineFacts& facts,
                         std::span<const std::uint8_t> file, const std::string& input_name,
                         std::FILE* console);

// The same once the reader has read the picture (`settings` as it left them): refuses what
// automatic mode made of a bit count other than 8, and warns when the picture is not a whole
// number of tiles.
bool check_tile_picture(const RunSettings& settings, const Picture& picture, bool png,
                        const std::string& input_name, std::FILE* console, std::FILE* warnings);

}  // namespace pixport
