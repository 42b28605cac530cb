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
    "--dither, --colors=N, --palette=FILE, --transparent=HEX)\n";
inline constexpr char kLineNoPreview[] =
    "Warning: the output is not a picture; no preview written to '%s'\n";
inline constexpr char kLineMapIndicesWrap[] =
    "Warning: %d tiles; the 128x128 map holds one byte per tile, so indices from 256 on wrap "
    "to their low 8 bits\n";

// The colour stage, before newlen=: a reduction, or a mapping onto --palette.
inline constexpr char kLineReduced[] = "Reduced %u colours to %u\n";
inline constexpr char kLinePaletteMapped[] = "Palette '%s': %u colours, %llu pixels not exact\n";
inline constexpr char kLineDitherUnused[] =
    "Warning: --dither does nothing here: every colour of the picture keeps a palette entry of "
    "its own\n";

// On standard output, for --version.
inline constexpr char kLineVersion[] = "pixport %s\n";

// The console line that reports `failure`, without its line end.
std::string failure_line(const Failure& failure);

// Prints the failure's line on `console`, then its reason line, when it has one, on `reasons`
// ("pixport: <name>: <reason>", see core/failure_reason.h).
void print_failure(std::FILE* console, std::FILE* reasons, const Failure& failure);

}  // namespace pixport
