// The PNG encoder on Linux and other POSIX systems: libspng, fed a row at a time and writing
// through the output file as it goes.
#include <spng.h>
#include <zlib.h>

#include <vector>

#include "output/png_writer.h"

namespace pixport {

namespace {

int write_to_output(spng_ctx*, void* user, void* data, std::size_t length) {
    return static_cast<OutputFile*>(user)->write(data, length) ? 0 : SPNG_IO_ERROR;
}

class Encoder {
public:
    Encoder() : ctx_(spng_ctx_new(SPNG_CTX_ENCODER)) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() { spng_ctx_free(ctx_); }
    spng_ctx* get() const { return ctx_; }

private:
    spng_ctx* ctx_;
};

}  // namespace

bool write_png(OutputFile& out, const PngPicture& picture, PngRows& rows) {
    Encoder encoder;
    spng_ctx* ctx = encoder.get();
    if (ctx == nullptr) return false;
    if (spng_set_png_stream(ctx, write_to_output, &out) != 0) return false;

    spng_ihdr ihdr{};
    ihdr.width = picture.width;
    ihdr.height = picture.height;
    const bool rgb = picture.pixels == PngPixels::rgb;
    ihdr.bit_depth = picture.pixels == PngPixels::palette4 ? 4 : 8;
    ihdr.color_type = rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED;
    if (spng_set_ihdr(ctx, &ihdr) != 0) return false;
    if (!rgb) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(picture.palette.size() / 3);
        if (plte.n_entries == 0 || plte.n_entries > 256) return false;
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = picture.palette[3 * i];
            plte.entries[i].green = picture.palette[3 * i + 1];
            plte.entries[i].blue = picture.palette[3 * i + 2];
        }
        if (spng_set_plte(ctx, &plte) != 0) return false;
    }
    // A preview is looked at once, so speed counts more than size: the fastest zlib level and
    // one filter, none for indices as PNG advises. Colour rows take the difference to the left
    // neighbour, which leaves small values that Huffman coding alone packs well: on a 4096 x
    // 4096 picture that is faster than any search for matches, and smaller than level 1.
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE,
                    rgb ? SPNG_FILTER_CHOICE_SUB : SPNG_FILTER_CHOICE_NONE);
    if (rgb) spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_HUFFMAN_ONLY);

    if (spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
        return false;
    }
    std::vector<std::uint8_t> row(png_row_bytes(picture));
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        rows.fill_row(y, row.data());
        const int ret = spng_encode_row(ctx, row.data(), row.size());
        if (ret == SPNG_EOI) return y + 1 == picture.height;
        if (ret != 0) return false;
    }
    return false;  // the encoder did not see the end of the picture
}

}  // namespace pixport
