// The PNG decoder on Linux and other POSIX systems: libspng, which hands back the stored
// samples (palette indices as they are, 16-bit samples big-endian) and decodes a row at a
// time, so the reader converts each row while it is still in the cache.
#include <spng.h>

#include <cstring>
#include <new>

#include "image/png_decoder.h"

namespace pixport {

struct PngDecoder {
    spng_ctx* ctx = nullptr;
    std::size_t row_bytes = 0;
    std::uint32_t rows = 0;
    std::uint32_t next = 0;
    const std::uint8_t* image = nullptr;  // an interlaced image, decoded whole into the scratch
};

namespace {

constexpr std::uint32_t kLargestSide = 65535;
// Ancillary chunks (text, ICC profiles) are not used; keep what libspng may hold of them small.
constexpr std::size_t kChunkLimit = std::size_t{1} << 24;

// The fuzz build reads past checksums, so that mutated files reach the pixels instead of
// stopping at their first CRC; every other build refuses a file whose checksums are wrong.
#if PIXPORT_FUZZ_SKIP_CHECKSUMS
constexpr int kCrcAction = SPNG_CRC_USE;
constexpr int kContextFlags = SPNG_CTX_IGNORE_ADLER32;
#else
constexpr int kCrcAction = SPNG_CRC_ERROR;
constexpr int kContextFlags = 0;
#endif

std::uint64_t channels(std::uint32_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

std::uint64_t raw_row_bytes(const PngHeader& h) {
    return (std::uint64_t{h.width} * channels(h.colour_type) * h.bit_depth + 7) / 8;
}

// The stored samples: 16-bit ones big-endian, so a sample's high byte comes first.
PngRowLayout raw_layout(const PngHeader& h) {
    PngRowLayout l;
    const unsigned bytes = h.bit_depth == 16 ? 2 : 1;
    l.row_bytes = static_cast<std::size_t>(raw_row_bytes(h));
    l.low = h.bit_depth == 16 ? 1 : 0;
    switch (h.colour_type) {
        case 0:
        case 3:
            l.indices = true;
            l.bits = h.bit_depth < 8 ? h.bit_depth : 8;
            l.step = bytes;
            break;
        case 2:
            l.step = 3 * bytes;
            l.green = bytes;
            l.blue = 2 * bytes;
            break;
        case 4:
            l.step = 2 * bytes;
            l.alpha = bytes;
            break;
        default:
            l.step = 4 * bytes;
            l.green = bytes;
            l.blue = 2 * bytes;
            l.alpha = 3 * bytes;
            break;
    }
    return l;
}

std::string spng_words(int code) { return spng_strerror(code); }

}  // namespace

PngDecoderCopy png_decoder_copy(const PngHeader&) {
    return {};  // libspng decodes a row at a time
}

std::size_t png_decoder_scratch_bytes(const PngHeader& header) {
    if (!header.interlaced) return 0;
    return static_cast<std::size_t>(raw_row_bytes(header) * header.height);
}

PngDecoder* png_decoder_open(std::span<const std::uint8_t> file, const PngHeader& header,
                             std::span<std::uint8_t> scratch, PngRowLayout& layout,
                             PngPalette& palette, std::string& error) {
    auto* d = new (std::nothrow) PngDecoder;
    if (d == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    d->ctx = spng_ctx_new(kContextFlags);
    if (d->ctx == nullptr) {
        error = "out of memory";
        png_decoder_close(d);
        return nullptr;
    }
    // A CRC error in any chunk refuses the file, as the Windows backend does.
    int rc = spng_set_crc_action(d->ctx, kCrcAction, kCrcAction);
    if (rc == 0) rc = spng_set_image_limits(d->ctx, kLargestSide, kLargestSide);
    if (rc == 0) rc = spng_set_chunk_limits(d->ctx, kChunkLimit, kChunkLimit);
    if (rc == 0) rc = spng_set_png_buffer(d->ctx, file.data(), file.size());
    spng_ihdr ihdr{};
    if (rc == 0) rc = spng_get_ihdr(d->ctx, &ihdr);
    if (rc == 0 && (ihdr.width != header.width || ihdr.height != header.height ||
                    ihdr.bit_depth != header.bit_depth || ihdr.color_type != header.colour_type)) {
        rc = SPNG_EIHDR_SIZE;  // cannot happen: both read the same IHDR bytes
    }
    if (rc == 0 && header.colour_type == 3) {
        spng_plte plte{};
        rc = spng_get_plte(d->ctx, &plte);
        if (rc == 0) {
            palette.entries = plte.n_entries > 256 ? 256 : plte.n_entries;
            for (std::uint32_t i = 0; i < palette.entries; ++i) {
                palette.rgba[i][0] = plte.entries[i].red;
                palette.rgba[i][1] = plte.entries[i].green;
                palette.rgba[i][2] = plte.entries[i].blue;
                palette.rgba[i][3] = 255;
            }
            spng_trns trns{};
            if (spng_get_trns(d->ctx, &trns) == 0) {
                const std::uint32_t n = trns.n_type3_entries > 256 ? 256 : trns.n_type3_entries;
                for (std::uint32_t i = 0; i < n; ++i) palette.rgba[i][3] = trns.type3_alpha[i];
            }
        }
    }
    if (rc != 0) {
        error = spng_words(rc);
        png_decoder_close(d);
        return nullptr;
    }
    layout = raw_layout(header);
    d->row_bytes = layout.row_bytes;
    d->rows = header.height;
    if (header.interlaced) {
        // Rows of an interlaced image arrive spread over seven passes; take the whole image.
        const std::size_t size = png_decoder_scratch_bytes(header);
        rc = size <= scratch.size()
                 ? spng_decode_image(d->ctx, scratch.data(), size, SPNG_FMT_RAW, 0)
                 : SPNG_EOVERFLOW;
        if (rc == 0) rc = spng_decode_chunks(d->ctx);
        d->image = scratch.data();
    } else {
        rc = spng_decode_image(d->ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
    }
    if (rc != 0) {
        error = spng_words(rc);
        png_decoder_close(d);
        return nullptr;
    }
    return d;
}

bool png_decoder_next_row(PngDecoder& d, std::uint8_t* row, std::string& error) {
    if (d.next >= d.rows) {
        error = "no more rows";
        return false;
    }
    const std::uint32_t y = d.next++;
    if (d.image != nullptr) {
        std::memcpy(row, d.image + std::size_t{y} * d.row_bytes, d.row_bytes);
        return true;
    }
    // The last row reports the end of the image; the chunks after it are read then, so the
    // last IDAT's CRC is checked and a file cut short after its pixels is noticed.
    int rc = spng_decode_row(d.ctx, row, d.row_bytes);
    if (rc == SPNG_EOI && y + 1 == d.rows) rc = spng_decode_chunks(d.ctx);
    if (rc == 0) return true;
    error = spng_words(rc);
    return false;
}

void png_decoder_close(PngDecoder* decoder) {
    if (decoder == nullptr) return;
    spng_ctx_free(decoder->ctx);
    delete decoder;
}

}  // namespace pixport
