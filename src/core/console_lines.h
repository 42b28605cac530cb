// The console lines: every line the tool prints on standard output as a job goes (its progress
// and its failures), in one catalogue. Users' scripts and the end-to-end tests read these lines
// byte for byte, so their words change here or nowhere. Progress lines are format strings that
// the stage printing them hands to printf as they stand (the compilers check their arguments);
// a failure's line comes from failure_line, and print_failure prints it with its reason line.
#pragma once

#include <cstdio>
#include <string>

#include "core/failure.h"

namespace pixport {

// The driver's lines around the load and the conversion.
inline constexpr char kLineAddress[] = "Add=%08x\n";
inline constexpr char kLineSkip[] = "Skp=%08x\n";
inline constexpr char kLineChop[] = "Chp=%08x\n";
inline constexpr char kLineInputSize[] = "len=%08x\n";
inline constexpr char kLinePayloadSize[] = "newlen=%08x\n";

// The port and the upload. "Writing to comport " (with its space) is printed once when the
// port has opened and once more when the upload starts.
inline constexpr char kLineOpeningPort[] = "Opening Comport %s\n";
inline constexpr char kLineWritingToPort[] = "Writing to comport \n";
inline constexpr char kLinePressAnyKey[] = "PressAnyKey\n";

// Lines on standard error that are no failure of the job.
inline constexpr char kLineNoSerialPorts[] = "pixport: no serial ports found\n";
inline constexpr char kLineNoImageBuffer[] = "pixport: cannot reserve the image buffer\n";
inline constexpr char kLineUnknownOption[] =
    "Warning: unknown option '%s' ignored (long options: --preview=FILE, --frame=FILE, "
    "--dither[=diffusion|ordered], --dither-strength=N, --colors=N, --palette=FILE, "
    "--transparent=HEX, --frames=WxH, --json=FILE, --watch)\n";
// A long option near the unknown one, after "did you mean".
inline constexpr char kLineUnknownOptionNear[] =
    "Warning: unknown option '%s' ignored; did you mean %s?\n";
// The arguments of a command line that the options do not account for.
inline constexpr char kLineNoSuchOption[] = "Warning: '%s' matches no option and is ignored%s\n";
inline constexpr char kLineReadAsBinary[] =
    "Warning: '%s' is read as %s (binary output, the default)%s\n";
inline constexpr char kLineDidYouMean[] = "; did you mean %s?";
// Why --c-source is refused beside another option ("--c-source with -t: ...").
inline constexpr char kDetailCSourceWithListing[] =
    "a C header holds the bytes themselves, a listing their text: write one of them";
inline constexpr char kDetailCSourceWithUpload[] =
    "an upload sends the data and writes no OUTPUT to hold as C: write one of them";
inline constexpr char kDetailCSourceWithFrame[] =
    "the frame file takes OUTPUT's place, so no OUTPUT is written to hold as C: write one of "
    "them";
inline constexpr char kLinePixelModes[] = "; the pixel modes are -b4, -b8, -b24 and -b32";
// The option, the base's name, and the value used ("0x2110" or "1209").
inline constexpr char kLineNotDigits[] =
    "Warning: %s has characters that are not %s digits: the value used is %s\n";
inline constexpr char kLinePortPathMissing[] =
    "Warning: -p names no serial device and is ignored; the port is the one %s names\n";
// Before the usage text, when a name is missing.
inline constexpr char kLineOutputMissing[] =
    "pixport: OUTPUT is missing: pixport %s OUTPUT [options]\n";
inline constexpr char kLineNamesMissing[] =
    "pixport: INPUT and OUTPUT are missing; the options follow them: pixport INPUT OUTPUT %s\n";
// After "Can't Load '-b8'": the names come first.
inline constexpr char kLineOptionAsInput[] =
    "pixport: '%s' is an option, but INPUT and OUTPUT come first: write %s\n";
// Between the runs of --watch: the files watched, then " for changes; Ctrl-C stops".
inline constexpr char kLineWatching[] = "Watching ";
inline constexpr char kLineWatchingEnd[] = " for changes; Ctrl-C stops\n";
inline constexpr char kLineNoPreview[] =
    "Warning: the output is not a picture; no preview written to '%s'\n";
// The output's name, then the palette file's name made from OUTPUT ("OUTPUT.pal.bin").
inline constexpr char kLineNoPaletteBesideDevice[] =
    "Warning: no palette file beside '%s', a device or a descriptor; name a file as OUTPUT to "
    "get %s beside it\n";
inline constexpr char kLineMapIndicesWrap[] =
    "Warning: %d tiles; the 128x128 map holds one byte per tile, so indices from 256 on wrap "
    "to their low 8 bits\n";

// Warnings of the job's sanity checks: the result stands, but may not be what was meant.
inline constexpr char kLineOptionDoesNothing[] =
    "Warning: %s does nothing: %s (options apply from the last back, so of two the one further "
    "left wins)\n";
inline constexpr char kLineRawImage[] =
    "Warning: '%s' is %s, but without an image mode its bytes are taken raw: %s\n";
inline constexpr char kLineRawImageModeCleared[] =
    "Warning: '%s' is %s, but -m8 clears the image mode, so its bytes are taken raw: write %s "
    "to the left of -m8\n";
inline constexpr char kLineRawOtherImage[] =
    "Warning: '%s' is %s, taken as raw bytes: pixport reads BMP, PNG, JPEG and GIF images, so "
    "convert it to PNG first\n";
// A file of more pictures than the one read: the input, how many it holds.
inline constexpr char kLineFirstFrameOnly[] =
    "Warning: '%s' holds %u frames; pixport reads the first\n";
inline constexpr char kLineNoWholeTile[] =
    "Warning: '%s' is %d x %d pixels, no whole 8 x 8 tile: no tile is cut\n";
inline constexpr char kLinePixelsInNoTile[] =
    "Warning: '%s' is %d x %d pixels: its last %s of pixels are in no tile (tiles are 8 x 8)\n";
inline constexpr char kLineDitherNoEffect[] =
    "Warning: --dither changes nothing: it acts where RGB565 (-b24, -b32) and RGB332 (-332) "
    "drop bits or colours are reduced (-b8, -b4), and this job's output is %s\n";
// The colour stage, before newlen=: a reduction, or a mapping onto --palette.
inline constexpr char kLineReduced[] = "Reduced %u colours to %u\n";
inline constexpr char kLinePaletteMapped[] = "Palette '%s': %u colours, %llu pixels not exact\n";
// A picture's transparent pixels converted for want of --transparent: the input, the count,
// "pixel" or "pixels", ", and take palette entries" or nothing, "index" or "value".
inline constexpr char kLineHiddenColours[] =
    "Warning: '%s' has %llu transparent %s (alpha below 128); without --transparent their "
    "hidden colours are converted as if they were opaque%s: add --transparent=HEX to give them "
    "one %s\n";
// Pixels mapped onto the zero entries that pad a 1024-byte palette file: its first padding
// entry, the file, the pixels.
inline constexpr char kLinePaddingEntries[] =
    "Warning: entries %u to 255 of '%s' are padding (0, 0, 0, 0, as a palette file of fewer "
    "colours ends), and %llu pixels were mapped onto them: give the palette as a JASC-PAL or "
    "GIMP file of its own colours\n";
inline constexpr char kLineDitherUnused[] =
    "Warning: --dither does nothing here: every colour of the picture keeps a palette entry of "
    "its own\n";
// --filter=NAME (its value) on a job that scales nothing.
inline constexpr char kLineFilterUnused[] =
    "Warning: --filter=%s does nothing without --resize, --fit or --fill\n";

// A sheet cut by --frames: the frames cut, "frame" or "frames", their width and height, and
// the fully transparent ones at the sheet's end left out of the payload.
inline constexpr char kLineFramesCut[] =
    "Cut %u %s of %dx%d, left out %u fully transparent at the end\n";

// On standard output, for --version.
inline constexpr char kLineVersion[] = "pixport %s\n";

// The console line that reports `failure`, without its line end.
std::string failure_line(const Failure& failure);

// Prints the failure's line on `console`, then its reason line, when it has one, on `reasons`
// ("pixport: <name>: <reason>", see core/failure_reason.h).
void print_failure(std::FILE* console, std::FILE* reasons, const Failure& failure);

}  // namespace pixport
