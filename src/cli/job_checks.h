// The job's sanity checks: where a command line or a picture cannot give what the user meant,
// a refusal (a Failure whose line says what to write instead); where the result stands but
// would surprise, a warning on standard error. Each check reads the settings, the picture and
// the loaded bytes, never a file. The words of every line are in core/console_lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "cli/command_check.h"
#include "core/failure.h"
#include "core/image_buffer.h"
#include "core/image_result.h"
#include "core/run_settings.h"

namespace pixport {

// A raw job whose payload begins with an image's signature: the bytes go out as they are,
// which is seldom what was meant. A warning that names the format and how to convert it.
void check_raw_input(const RunSettings& settings, const CommandLineFacts& facts,
                     std::span<const std::uint8_t> payload, const std::string& input_name,
                     std::FILE* console, std::FILE* warnings);

// The reason of "Not a BMP or PNG 'name'", for its line on standard error: what the file's
// first bytes are.
std::string not_an_image_reason(std::span<const std::uint8_t> file);

// --dither where the job's layout drops no bits it acts on: a warning.
void check_dither(const RunSettings& settings, const ImageResult& image, std::FILE* console,
                  std::FILE* warnings);

// A tile job cuts one byte a pixel, so its picture must be 8-bit indices (or their RGB332
// colours). From the settings as the command line gave them, before the picture is read: the
// refusal, with the order that works, when the options alone cannot give such a picture.
// Automatic image mode passes, for check_tile_picture.
Failure check_tile_settings(const RunSettings& settings, const CommandLineFacts& facts,
                            std::span<const std::uint8_t> file, const std::string& input_name);

// The same once the reader has read the picture: refuses what automatic mode made of a bit
// count other than 8 (`b8_gives_indices`: whether -b8 would read the file's pixels as indices,
// as its reader describes it), and warns when the picture is not a whole number of tiles.
Failure check_tile_picture(const RunSettings& settings, const ImageResult& image,
                           bool b8_gives_indices, const std::string& input_name, std::FILE* console,
                           std::FILE* warnings);

}  // namespace pixport
