/*
 * Turns pixel rows into the device's layouts. Free functions reduce runs of colour pixels to
 * RGB565, with word-wide paths for blue-green-red rows on little-endian hosts, and to RGB332;
 * RowConverter applies them one row at a time. A converter is built once for a picture and
 * precomputes the RGB332, RGB565 and BGRA value of each of the 256 table entries, plus 16 dithered
 * RGB332 tables when asked. Rows are then handed to put in device order: index rows are first
 * unpacked to one byte a pixel, and colour rows are read at the source's channel offsets. Each row
 * is written at the running pixel count, so rows land back to back, and finish must follow the
 * last row for the nibble layout.
 */
#include "convert/row_converter.h"

#include <bit>
#include <cstring>

#include "core/device_colour.h"
#include "core/dither.h"

namespace pixport {

namespace {

// Stores the low 16 bits of v low byte first, the byte order of every RGB565 output here.
void put565(std::uint8_t* o, std::uint32_t v) {
    o[0] = static_cast<std::uint8_t>(v);
    o[1] = static_cast<std::uint8_t>(v >> 8);
}

// RGB565 of one colour with the ordered dither at column x, row y of the device's picture.
std::uint16_t dithered_rgb565(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::size_t x,
                              std::size_t y) {
    return rgb565_of(dithered(r, dither_offset(x, y, 3)), dithered(g, dither_offset(x, y, 2)),
                     dithered(b, dither_offset(x, y, 3)));
}

// One pixel at a time; every pixel is read before its output is written.
void rgb565_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                  std::size_t step) {
    // Reads only the first three bytes of each pixel, with blue in the low byte. A fourth byte is
    // skipped by the step, so one loop serves steps 3 and 4.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = src + i * step;
        put565(dst + 2 * i,
               rgb565_of_bgr(s[0] | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16));
    }
}

// 3-byte blue, green, red pixels: one 8-byte load holds two whole pixels, which are spread
// into the two 32-bit halves of a word and reduced together. The load stops short of the last
// pixel of the run, so nothing past the run's last byte is read, and the 4 bytes written lie
// before the next pixel still to be read.
void rgb565_from_24(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Runs only while at least three pixels remain. The 8-byte load at pixel i covers bytes 3i
        // to 3i+7, which stay inside the 3i+9 bytes up to the end of pixel i+2. With 5 pixels it
        // runs at i = 0 and 2 and leaves pixel 4 to the byte loop; with 2 pixels it never runs.
        for (; i + 3 <= pixels; i += 2) {
            std::uint64_t two;
            std::memcpy(&two, src + 3 * i, sizeof two);
            // Pixel i's 24 bits stay in the low lane, and pixel i+1's (bits 24-47) move to bits
            // 32-55. Each lane then holds blue in bits 0-7, green in 8-15 and red in 16-23.
            const std::uint64_t lanes = (two & 0xFFFFFFu) | ((two << 8) & 0xFFFFFF00000000u);
            // In each lane, red's top 5 bits go to bits 11-15, green's top 6 bits to 5-10, and
            // blue's top 5 bits to 0-4.
            const std::uint64_t v = ((lanes >> 8) & 0x0000F8000000F800u) |
                                    ((lanes >> 5) & 0x000007E0000007E0u) |
                                    ((lanes >> 3) & 0x0000001F0000001Fu);
            // Folds the high lane down: the low 16 bits are pixel i and the next 16 are pixel i+1.
            // The little-endian store therefore writes both low byte first, in output order.
            const auto out = static_cast<std::uint32_t>(v | (v >> 16));
            std::memcpy(dst + 2 * i, &out, sizeof out);
        }
    }
    // Handles the pixels the word loop left, or the whole run on a big-endian host.
    rgb565_bytes(dst + 2 * i, src + 3 * i, pixels - i, 3);
}

// 4-byte blue, green, red, x pixels: blocks go through local arrays, so a block is read whole
// before its output is written (the in-place case stays well defined) and the loop over a
// block vectorises.
void rgb565_from_32(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::size_t kBlock = 64;
        // Each block reads 256 bytes and writes 128. The little-endian 32-bit load puts blue in
        // the low byte, the order rgb565_of_bgr is handed, and the 16-bit stores come out low byte
        // first, as put565 writes them.
        for (; i + kBlock <= pixels; i += kBlock) {
            std::uint32_t in[kBlock];
            std::uint16_t out[kBlock];
            std::memcpy(in, src + 4 * i, sizeof in);
            for (std::size_t k = 0; k < kBlock; ++k)
                out[k] = static_cast<std::uint16_t>(rgb565_of_bgr(in[k]));
            std::memcpy(dst + 2 * i, out, sizeof out);
        }
    }
    // Handles the fewer than 64 pixels left, or every pixel on a big-endian host.
    rgb565_bytes(dst + 2 * i, src + 4 * i, pixels - i, 4);
}

// Channel offsets known to the compiler: the common red, green, blue rows of a decoder.
template <unsigned Step, unsigned R, unsigned G, unsigned B>
void rgb565_fixed(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t* p = src + x * Step;
        put565(dst + 2 * x, rgb565_of(p[R], p[G], p[B]));
    }
}

void rgb565_dithered_run(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                         const RowSource& s, std::size_t row) {
    // The offsets of the row's four columns; red and blue drop 3 bits, green 2.
    unsigned red_blue[4];
    unsigned green[4];
    // Columns are taken modulo 4, so the offsets are worked out once for the run and pixel i takes
    // those of column i % 4. The run is therefore taken to start at column 0.
    for (std::size_t x = 0; x < 4; ++x) {
        red_blue[x] = dither_offset(x, row, 3);
        green[x] = dither_offset(x, row, 2);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = src + i * s.step;
        const std::uint32_t b = dithered(p[s.blue], red_blue[i % 4]);
        const std::uint32_t g = dithered(p[s.green], green[i % 4]);
        const std::uint32_t r = dithered(p[s.red], red_blue[i % 4]);
        put565(dst + 2 * i, rgb565_of(r, g, b));
    }
}

}  // namespace

void rgb565_run(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, const RowSource& s,
                bool dither, std::size_t device_row) {
    // The dither is checked first, so a dithered run always takes the per-channel path, whatever
    // the layout.
    if (dither) {
        rgb565_dithered_run(dst, src, pixels, s, device_row);
        return;
    }
    // BMP order (blue at offset 0) and decoder order (red at 0) with a step of 3 or 4 get the
    // specialised loops. Any other offsets or step fall to the generic loop below.
    const bool bgr = s.red == 2 && s.green == 1 && s.blue == 0;
    const bool rgb = s.red == 0 && s.green == 1 && s.blue == 2;
    if (bgr && s.step == 3) {
        rgb565_from_24(dst, src, pixels);
    } else if (bgr && s.step == 4) {
        rgb565_from_32(dst, src, pixels);
    } else if (rgb && s.step == 3) {
        rgb565_fixed<3, 0, 1, 2>(dst, src, pixels);
    } else if (rgb && s.step == 4) {
        rgb565_fixed<4, 0, 1, 2>(dst, src, pixels);
    } else {
        for (std::size_t x = 0; x < pixels; ++x) {
            const std::uint8_t* p = src + x * s.step;
            put565(dst + 2 * x, rgb565_of(p[s.red], p[s.green], p[s.blue]));
        }
    }
}

std::uint8_t rgb332_pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, bool dither,
                          std::size_t x, std::size_t y) {
    // The third argument of dither_offset is the bits each channel loses: 5 for red and green and
    // 6 for blue, since RGB332 keeps 3, 3 and 2 bits.
    if (!dither) return rgb332_of(r, g, b);
    return rgb332_of(dithered(r, dither_offset(x, y, 5)), dithered(g, dither_offset(x, y, 5)),
                     dithered(b, dither_offset(x, y, 6)));
}

unsigned RowConverter::bytes_per_pixel(RowTarget target, unsigned colour_bytes) {
    switch (target) {
        case RowTarget::nibbles: return 0;
        case RowTarget::indices:
        case RowTarget::rgb332: return 1;
        case RowTarget::rgb565: return 2;
        case RowTarget::bgra: return 4;
        case RowTarget::colour: return colour_bytes;
    }
    // Reached only for a value outside RowTarget's enumerators.
    return 0;
}

RowConverter::RowConverter(const RowConversion& conversion, const RowSource& source,
                           std::uint8_t* out)
    : c_(conversion), s_(source), out_(out) {
    // Colour sources need no index buffer and no tables.
    if (!s_.indices) return;
    // Index rows of one byte a pixel are read where they lie.
    if (s_.bits != 8 || s_.step != 1) indices_.resize(c_.width);
    // Without a colour table, every lookup table keeps its zero fill.
    if (c_.table == nullptr) return;
    const std::uint8_t* t = c_.table;
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry is 4 bytes, with blue at 0, green at 1 and red at 2; the fourth byte is not
        // read.
        const unsigned b = t[4 * i], g = t[4 * i + 1], r = t[4 * i + 2];
        lut332_[i] = rgb332_of(r, g, b);
        lut565_[i] = rgb565_of(r, g, b);
        // is_keyed needs --transparent set (not negative) and the entry marked. The value is cut
        // to 8 bits for RGB332 and to 16 for RGB565, so --transparent=1F3 gives the RGB332 byte
        // 0xF3.
        if (is_keyed(i)) {
            // --transparent: the entry's pixels become the value asked for.
            lut332_[i] = static_cast<std::uint8_t>(c_.transparent);
            lut565_[i] = static_cast<std::uint16_t>(c_.transparent);
        }
        // The BGRA table keeps a keyed entry's colour, and its alpha comes from entry_alpha, or
        // 255 when there is none. Keyed pixels of a BGRA row are cleared one by one in put_indices
        // instead.
        const std::uint8_t a = c_.entry_alpha != nullptr ? c_.entry_alpha[i] : 255;
        const std::uint8_t bgra[4] = {t[4 * i], t[4 * i + 1], t[4 * i + 2], a};
        std::memcpy(lutbgra_[i], bgra, 4);
    }
    if (c_.target == RowTarget::rgb332 && c_.dither) {
        // One table of the 256 dithered values for each of the matrix's 16 places.
        for (std::size_t place = 0; place < 16; ++place) {
            for (unsigned k = 0; k < 256; ++k) {
                // Place p stands for column p % 4 and row p / 4, so place 6 is column 2, row 1.
                // Keyed entries take the undithered transparent value, so the dither never moves
                // them off the value asked for.
                lut332_dithered_[place][k] =
                    is_keyed(k) ? lut332_[k]
                                : rgb332_pixel(t[4 * k + 2], t[4 * k + 1], t[4 * k], true,
                                               place % 4, place / 4);
            }
        }
    }
}

void RowConverter::put(const std::uint8_t* row, std::size_t device_row, const std::uint8_t* keyed) {
    if (s_.indices) {
        put_indices(unpack(row), device_row, keyed);
    } else {
        put_colour(row, device_row, keyed);
    }
    // pixel_ counts every pixel handed over, whatever the target, so each row's output begins
    // right after the previous row's. With width 10 and 2-byte RGB565, the third row starts at
    // byte 40.
    pixel_ += c_.width;
}

void RowConverter::finish() {
    // Only an odd pixel count leaves a left pixel unwritten. With 3 pixels, pixels 0 and 1 fill
    // byte 0, and pixel 2 goes alone into byte 1 with a zero high nibble. Without this call that
    // last pixel never reaches the output.
    if (c_.target == RowTarget::nibbles && pixel_ % 2 != 0) out_[pixel_ / 2] = pending_;
}

const std::uint8_t* RowConverter::unpack(const std::uint8_t* row) {
    const unsigned bits = s_.bits;
    const std::size_t w = c_.width;
    // 8-bit indices one byte apart are read in the row itself, starting at the red offset, which
    // holds the index of an index row.
    if (bits == 8 && s_.step == 1) return row + s_.red;
    std::uint8_t* idx = indices_.data();
    if (bits == 8) {
        const std::uint8_t* p = row + s_.red;
        for (std::size_t x = 0; x < w; ++x) idx[x] = p[x * s_.step];
        return idx;
    }
    // For indices below 8 bits: with 2 bits, per_byte is 4 and mask is 3. Pixel 5 lies in byte 1
    // at shift 8 - 2 x 2 = 4, because the leftmost pixel of each byte takes its highest bits.
    const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
    for (std::size_t x = 0; x < w; ++x) {
        const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % per_byte));
        idx[x] = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
    }
    return idx;
}

void RowConverter::put_indices(const std::uint8_t* idx, std::size_t y, const std::uint8_t* keyed) {
    const std::size_t w = c_.width;
    switch (c_.target) {
        case RowTarget::indices:
            // Stored rows converted in place may overlap their output.
            std::memmove(out_ + pixel_, idx, w);
            break;
        case RowTarget::rgb332: {
            std::uint8_t* o = out_ + pixel_;
            if (c_.dither) {
                // Picks the four places of matrix row y % 4, and column x then takes place x % 4.
                // This matches the layout the constructor built, where place = row x 4 + column.
                const std::uint8_t(*places)[256] = lut332_dithered_ + (y % 4) * 4;
                for (std::size_t x = 0; x < w; ++x) o[x] = places[x % 4][idx[x]];
            } else {
                for (std::size_t x = 0; x < w; ++x) o[x] = lut332_[idx[x]];
            }
            break;
        }
        case RowTarget::nibbles: {
            // An index above 15 would spill into its neighbour's nibble.
            if (c_.find_index_above_15 && !above15_.found) {
                // Only the first such index is kept: the scan stops at its first hit, and later
                // rows skip the scan once one is found. Its row is pixel_ / w, the count of rows
                // handed over before this one, not device_row.
                for (std::size_t x = 0; x < w; ++x) {
                    if (idx[x] > 15) {
                        above15_ = {true, static_cast<std::uint32_t>(x),
                                    static_cast<std::uint32_t>(pixel_ / w), idx[x]};
                        break;
                    }
                }
            }
            // Left + 16 x right, modulo 256, on across row ends.
            std::uint64_t p = pixel_;
            // p carries the pixel parity across rows, and pending_ keeps a left pixel from one put
            // to the next; with width 3, row 0's last pixel pairs with row 1's first. Indices 3
            // then 10 give 3 + 160 = 0xA3. A byte is written at p / 2 only when its right pixel
            // arrives, so it never lies ahead of the pixels still to be read.
            for (std::size_t x = 0; x < w; ++x, ++p) {
                if (p % 2 == 0) {
                    pending_ = idx[x];
                } else {
                    out_[p / 2] = static_cast<std::uint8_t>(pending_ + 16 * idx[x]);
                }
            }
            break;
        }
        case RowTarget::rgb565: {
            std::uint8_t* o = out_ + 2 * pixel_;
            for (std::size_t x = 0; x < w; ++x) {
                // A dithered pixel is worked out from its table colour one pixel at a time,
                // because the dither depends on x and y. Keyed entries keep their value from
                // lut565_.
                const std::uint8_t* c = c_.table + 4 * idx[x];
                put565(o + 2 * x, c_.dither && !is_keyed(idx[x])
                                      ? dithered_rgb565(c[2], c[1], c[0], x, y)
                                      : lut565_[idx[x]]);
            }
            break;
        }
        case RowTarget::bgra: {
            std::uint8_t* o = out_ + 4 * pixel_;
            for (std::size_t x = 0; x < w; ++x) std::memcpy(o + 4 * x, lutbgra_[idx[x]], 4);
            // After the table copy, the file's transparent colour clears alpha pixel by pixel.
            if (keyed != nullptr) {
                for (std::size_t x = 0; x < w; ++x) {
                    if (keyed[x] != 0) o[4 * x + 3] = 0;
                }
            }
            break;
        }
        case RowTarget::colour: {
            const unsigned bytes = c_.colour_bytes;
            std::uint8_t* o = out_ + bytes * pixel_;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* c = c_.table + 4 * idx[x];
                // Alpha follows transparent_entry alone, with or without --transparent. With
                // colour_bytes 3, only red, green and blue are copied.
                const std::uint8_t rgba[4] = {
                    c[2], c[1], c[0],
                    static_cast<std::uint8_t>(
                        c_.transparent_entry != nullptr && c_.transparent_entry[idx[x]] ? 0 : 255)};
                std::memcpy(o + bytes * x, rgba, bytes);
            }
            break;
        }
    }
}

void RowConverter::put_colour(const std::uint8_t* row, std::size_t y, const std::uint8_t* keyed) {
    const std::size_t w = c_.width;
    const unsigned step = s_.step, r = s_.red, g = s_.green, b = s_.blue, a = s_.alpha;
    switch (c_.target) {
        case RowTarget::rgb565: {
            std::uint8_t* o = out_ + 2 * pixel_;
            // The per-pixel path is taken only when --transparent is set and there is something to
            // test. Otherwise the row goes through rgb565_run and its fast paths.
            if (c_.transparent >= 0 && (a != kNoChannel || keyed != nullptr)) {
                // --transparent: a pixel whose alpha is below 128, or that has the file's
                // transparent colour, becomes the value asked for.
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint8_t* p = row + x * step;
                    // When the row has an alpha channel, it alone decides, and keyed is not read.
                    const bool clear = a != kNoChannel ? p[a] < 128 : keyed[x] != 0;
                    put565(o + 2 * x, clear       ? static_cast<std::uint16_t>(c_.transparent)
                                      : c_.dither ? dithered_rgb565(p[r], p[g], p[b], x, y)
                                                  : rgb565_of(p[r], p[g], p[b]));
                }
            } else {
                rgb565_run(o, row, w, s_, c_.dither, y);
            }
            break;
        }
        case RowTarget::rgb332: {
            std::uint8_t* o = out_ + pixel_;
            // For RGB332, a pixel is replaced by the transparent value only through its alpha, and
            // only when --transparent is set.
            const bool alpha = c_.transparent >= 0 && a != kNoChannel;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * step;
                o[x] = alpha && p[a] < 128 ? static_cast<std::uint8_t>(c_.transparent)
                                           : rgb332_pixel(p[r], p[g], p[b], c_.dither, x, y);
            }
            break;
        }
        case RowTarget::bgra: {
            std::uint8_t* o = out_ + 4 * pixel_;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * step;
                o[4 * x] = p[b];
                o[4 * x + 1] = p[g];
                o[4 * x + 2] = p[r];
                // A keyed pixel gets alpha 0 even when the row has an alpha channel. Otherwise it
                // gets the row's alpha, or 255 when there is none.
                o[4 * x + 3] = keyed != nullptr && keyed[x] != 0 ? 0 : a == kNoChannel ? 255 : p[a];
            }
            break;
        }
        case RowTarget::colour: {
            const unsigned bytes = c_.colour_bytes;
            std::uint8_t* o = out_ + bytes * pixel_;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * step;
                std::uint8_t* q = o + bytes * x;
                q[0] = p[r];
                q[1] = p[g];
                q[2] = p[b];
                if (bytes == 4) {
                    // The order is the reverse of bgra's: the row's alpha wins over keyed.
                    q[3] = a != kNoChannel ? p[a] : keyed != nullptr && keyed[x] != 0 ? 0 : 255;
                }
            }
            break;
        }
        // Colour rows aimed at an index target write nothing, though put still advances pixel_ by
        // the width.
        case RowTarget::nibbles:
        case RowTarget::indices: break;  // colours become indices in the colour stage
    }
}

}  // namespace pixport
