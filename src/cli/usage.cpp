/*
 * Prints the usage text to `to`: a fixed head, then the usage line of each option row and each
 * alone row that has one, in table order, then a fixed tail on the port fallback, the upload
 * progress and the exit statuses.
 */
#include <string_view>

#include "cli/job.h"
#include "cli/options.h"

namespace pixport {

void print_usage(std::FILE* to) {
    std::fputs(
        "usage: pixport INPUT OUTPUT [options]\n"
        "\n"
        "Turns a raw file or a BMP, PNG, JPEG or GIF image into the device's data and writes\n"
        "it to OUTPUT, or uploads it over a serial port. An INPUT name ending in bmp, png,\n"
        "jpg, jpeg or gif (any case) is read as an image. Numbers are hexadecimal without\n"
        "prefix, except the baud rate.\n"
        "Of two options that set the same thing, the one further left wins.\n"
        "\n"
        "options:\n",
        to);
    for (const OptionRow& row : option_rows()) {
        // Rows with no usage text are options kept out of the list.
        if (row.usage == nullptr) continue;
        std::fputs(row.usage, to);
        // The port option's line is followed by this platform's note on how COM<n> names a port.
        if (std::string_view(row.spelling) == "-com") {
            std::fprintf(to, "              %s\n", port_number_note());
        }
    }
    for (const AloneRow& row : alone_rows()) {
        if (row.usage != nullptr) std::fputs(row.usage, to);
    }
    std::fputs(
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
