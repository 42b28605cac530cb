// The JPEG decoder on Linux: libjpeg-turbo through its libjpeg interface, with its default
// settings (the integer transform and smooth upsampling), so the pixels are what djpeg gives.
// A damaged file makes the library call its error exit, which here returns to the decode by
// longjmp rather than ending the process; nothing with a destructor lives across that jump.
#include <csetjmp>
#include <cstdio>
// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>
// After jpeglib.h: the codes of the library's messages.
#include <jerror.h>

#include "image/jpeg_decoder.h"

namespace pixport {

namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char words[JMSG_LENGTH_MAX];
};

extern "C" void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorExit*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->words);
    std::longjmp(e->back, 1);
}

// Warnings are not printed: a stretch of stray bytes the decoder skips leaves the picture
// whole. Image data that ends before the picture does (the file cut short, or a marker where
// coded data should go on) would come out with rows the decoder makes up, so that is refused.
extern "C" void on_message(j_common_ptr cinfo, int level) {
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) on_error(cinfo);
}

}  // namespace

bool jpeg_decode(std::span<const std::uint8_t> file, const JpegHeader& header, std::uint8_t* pixels,
                 std::string& error) {
    jpeg_decompress_struct cinfo{};
    ErrorExit e{};
    cinfo.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = on_error;
    e.manager.emit_message = on_message;
    if (setjmp(e.back) != 0) {
        jpeg_destroy_decompress(&cinfo);
        error = e.words;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width != header.width || cinfo.image_height != header.height ||
        cinfo.num_components != static_cast<int>(header.components)) {
        jpeg_destroy_decompress(&cinfo);
        error = "the decoder reads another picture than the frame header gives";
        return false;
    }
    cinfo.out_color_space = header.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t row_bytes =
        std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
    if (cinfo.output_width != header.width ||
        cinfo.output_components != (header.components == 1 ? 1 : 3)) {
        jpeg_destroy_decompress(&cinfo);
        error = "the decoder gives another layout than asked";
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + cinfo.output_scanline * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace pixport
