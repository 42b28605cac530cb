// The colour reduction stage alone, from a PNG file to indices: decodes the PNG to RGB with
// libspng (as the tool's reader does on Linux), reduces it in place and writes
//   "QNT1", width, height, palette count (32-bit little-endian), 256 x (r, g, b), the indices.
//   quantize_driver IN.png OUT.qnt COLOURS [diffusion|ordered [STRENGTH]]
// ("dither" is diffusion)
#include <spng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quantize/quantize.h"

namespace {

// Appends the whole file to `bytes` in 64 KiB chunks and stops at the first read that returns
// nothing. It returns false only when the file cannot be opened.
bool read_file(const char* name, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    unsigned char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

// Writes `v` low byte first: 0x01020304 goes out as 04 03 02 01, the little-endian order of the
// QNT1 header fields.
void put32(std::FILE* f, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

}  // namespace

int main(int argc, char** argv) {
    // IN, OUT and COLOURS are required. Exit status 2 means a usage error; every other failure
    // exits with 1.
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: quantize_driver IN.png OUT.qnt COLOURS [diffusion|ordered "
                     "[STRENGTH]]\n");
        return 2;
    }
    std::vector<unsigned char> file;
    if (!read_file(argv[1], file)) {
        std::perror(argv[1]);
        return 1;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    std::size_t size = 0;
    spng_ihdr ihdr{};
    // The header and the decoded size are asked for before decoding. For SPNG_FMT_RGB8 the size is
    // width*height*3 bytes, and it sizes `pixels` below.
    if (spng_get_ihdr(ctx, &ihdr) != 0 || spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) != 0) {
        std::fprintf(stderr, "%s: not a PNG\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGB8, 0) != 0) {
        std::fprintf(stderr, "%s: decoding failed\n", argv[1]);
        return 1;
    }
    spng_ctx_free(ctx);

    // Three bytes per pixel. After reduce_colours the first width*height bytes of `pixels` hold
    // the indices, and those are what the last write sends out.
    pixport::ColourPixels view{pixels.data(), pixels.size(), ihdr.width, ihdr.height, 3};
    pixport::ReduceRequest request;
    // atoi yields 0 for text that is not a number.
    request.max_colours = static_cast<std::uint32_t>(std::atoi(argv[3]));
    // Any of the three mode words turns dithering on, and any other word leaves it off. Only
    // "ordered" also changes the kind.
    request.dither = argc > 4 && (std::strcmp(argv[4], "dither") == 0 ||
                                  std::strcmp(argv[4], "diffusion") == 0 ||
                                  std::strcmp(argv[4], "ordered") == 0);
    if (argc > 4 && std::strcmp(argv[4], "ordered") == 0)
        request.dither_kind = pixport::DitherKind::ordered;
    // STRENGTH is read whenever a fifth argument exists, even when the fourth word is not a mode.
    if (argc > 5) request.dither_strength = static_cast<std::uint32_t>(std::atoi(argv[5]));
    pixport::Palette palette;
    pixport::ReduceResult result;
    // Only reduce_colours is timed, not decoding or writing. Setting QUANTIZE_TIME to any value
    // prints the time.
    const auto start = std::chrono::steady_clock::now();
    if (pixport::reduce_colours(view, request, palette, result) != pixport::QuantizeStatus::ok) {
        std::fprintf(stderr, "reduction failed\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now();
    if (std::getenv("QUANTIZE_TIME") != nullptr) {
        std::fprintf(stderr, "reduce_colours %.1f ms\n",
                     std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("Reduced %u colours to %u\n", result.distinct_colours, palette.count);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fwrite("QNT1", 1, 4, out);
    put32(out, ihdr.width);
    put32(out, ihdr.height);
    put32(out, palette.count);
    // Every element of palette.entries is written, whatever palette.count is, so readers rely on
    // the count field.
    for (const pixport::Rgb& e : palette.entries) {
        const unsigned char rgb[3] = {e.r, e.g, e.b};
        std::fwrite(rgb, 1, 3, out);
    }
    // std::size_t{ihdr.width} widens before the multiply, so large sizes such as 65536 x 65536 do
    // not overflow 32 bits.
    std::fwrite(pixels.data(), 1, std::size_t{ihdr.width} * ihdr.height, out);
    // A write error that only shows when buffered data is flushed at close still gives exit status
    // 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
