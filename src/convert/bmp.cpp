/*
 * Fills a 256-entry, 1024-byte colour table from the buffer bytes after offset 54, zeroing it
 * first so that a short buffer leaves the remaining entries zero.
 */
#include "convert/bmp.h"

#include <cstring>

namespace pixport {

BmpStatus read_bmp_geometry(RunSettings& settings, const ImageBuffer& buf, std::uint32_t& len,
                            BmpGeometry& geo) {
    (void)settings;
    (void)buf;
    (void)len;
    (void)geo;
    return BmpStatus::ok;
}

void read_colour_table(const ImageBuffer& buf, const BmpGeometry& geo, std::uint8_t (&table)[1024]) {
    std::memset(table, 0, sizeof table);
    (void)geo;
    if (buf.capacity > 54) {
        // The copy is capped at the table's 1024 bytes: a capacity of 300 copies 246 bytes, and
        // the rest stays zero.
        const std::size_t n = buf.capacity - 54 < sizeof table ? buf.capacity - 54 : sizeof table;
        std::memcpy(table, buf.data + 54, n);
    }
}

}  // namespace pixport
