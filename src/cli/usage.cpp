#include "cli/job.h"

namespace pixport {

void print_usage(std::FILE* to) {
    std::fputs(
        "usage: pixport INPUT OUTPUT [options]\n"
        "\n"
        "Turns a raw file or a BMP or PNG image into the device's data and writes it to\n"
        "OUTPUT, or uploads it over a serial port. An INPUT name ending in bmp or png (any\n"
        "case) is read as an image. Numbers are hexadecimal without prefix, except the baud\n"
        "rate.\n"
        "Of two options that set the same thing, the one further left wins.\n"
        "\n"
        "options:\n"
        "  -a<hex>     load address (default 0)\n"
        "  -s<hex>     skip this many bytes at the front of a raw input\n"
        "  -c<hex>     cut this many bytes from the end of a raw input\n"
        "  -t          write hex text listings instead of binary files\n"
        "  -b          binary output (the default)\n"
        "  -b4 -b8     read an 8-bit image: 4-bit packed indices, or 8-bit indices;\n"
        "              a colour image's colours are numbered in order of first\n"
        "              appearance, reduced to 16 or 256 when there are more\n"
        "  -b24 -b32   read a 24- or 32-bit image as RGB565\n"
        "  -332        with -b8: RGB332 colours (of the colour table, or of each pixel)\n"
        "  -B32        32-bit pixels unchanged, rows top-down\n"
        "  -7          write a 128x128 one-byte tile map followed by the tiles\n"
        "  -m8         write the tiles, and the map to OUTPUT with its last three\n"
        "              characters replaced by \"map\" (clears the pixel mode)\n"
        "  -r1         identical tiles share one index (-r0: every tile stored)\n"
        "  -com<hex>   upload to serial port COM<n> (default 6) instead of writing OUTPUT;\n",
        to);
    std::fprintf(to, "              %s\n", port_number_note());
    std::fputs(
        "  -p<path>    upload to the serial device at <path>, e.g. -p/dev/ttyUSB0\n"
        "  -bd<dec>    baud rate (default 900000)\n"
        "  -k1         wait for a key press before the upload\n"
        "  --preview=FILE  also write FILE, a PNG of what the device shows, made from\n"
        "              the bytes written or sent\n"
        "  --frame=FILE    write the upload frame (header and payload) to FILE in place\n"
        "              of the port; OUTPUT is not written and no port is opened\n"
        "  --dither    ordered dithering before RGB565 and RGB332 drop low bits; when\n"
        "              colours are reduced or mapped onto --palette, error diffusion\n"
        "              (the ordered 8x8 pattern for tile jobs, -7 and -m8)\n"
        "  --dither=diffusion, --dither=ordered  that kind onto a palette\n"
        "  --dither-strength=N  with --dither: how much error is carried, or how much\n"
        "              of a colour's mix is kept, 0 to 100 (default 50)\n"
        "  --colors=N  with -b8 or -b4: at most N colours (decimal, 2 to 256, -b4 16);\n"
        "              a picture with more is reduced, and the palette file written\n"
        "  --palette=FILE  with -b8 or -b4 (or automatic mode, as -b8): each pixel the\n"
        "              index of the nearest colour of FILE (JASC-PAL, GIMP .gpl, a PNG\n"
        "              or BMP image, or a 1024-byte palette file)\n"
        "  --transparent=HEX  pixels whose PNG alpha is below 128 become HEX: the index\n"
        "              (-b8, -b4, kept out of a reduction), RGB565 value or RGB332 byte\n"
        "  --json=FILE     also write FILE, a JSON summary of the run (input, files\n"
        "              with their SHA-256, upload), also when the job fails\n"
        "  --watch     after the job, run it again each time INPUT changes (once it\n"
        "              has been still for 200 ms), until Ctrl-C\n"
        "  -h, --help  this text;  --version  the version\n"
        "  --list-ports  the serial ports, and whether you may open them\n"
        "\n"
        "If the port cannot be opened, OUTPUT is written instead. An upload shows a dot\n"
        "per KiB sent, or on a terminal a bar with the rate and the time left.\n"
        "A failure line on standard output is followed by its cause on standard error.\n"
        "\n"
        "exit status: 0 the job did what was asked; 1 a failure line was printed;\n"
        "             2 INPUT or OUTPUT is missing.\n",
        to);
}

}  // namespace pixport
