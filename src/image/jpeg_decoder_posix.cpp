// The JPEG decoder on Linux: libjpeg-turbo through its libjpeg interface, with its default
// settings (the integer transform and smooth upsampling), so the pixels are what djpeg gives.
// A damaged file makes the library call its error exit, which here returns to the decode by
// longjmp rather than ending the process; nothing with a destructor lives across that jump.
#include <sys/mman.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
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

// A progressive JPEG (or one whose channels come in separate scans) is decoded into the whole
// picture's coefficients before its first row comes out: 128 bytes a block, 2 to 6 bytes a
// pixel. The library's own manager takes them from malloc and zeroes them, and for a photo of
// a few megapixels that zeroing and the page faults behind it cost as much as the decoding
// itself. The arrays are given here from one anonymous mapping instead: it comes zeroed from the
// system, which is what the library asks of them, and huge pages fault it in 2 MiB at a time.
// The library keeps every array in memory either way (it has no backing store here), so only
// the place of the blocks changes, never the pixels.
struct CoefficientArray {
    CoefficientArray* next = nullptr;
    JDIMENSION blocks_per_row = 0;
    JDIMENSION rows = 0;
    JBLOCKARRAY row_blocks = nullptr;  // set once the arrays are placed
};

struct CoefficientMemory {
    CoefficientArray* arrays = nullptr;
    void (*realize_others)(j_common_ptr) = nullptr;  // the library's, for sample arrays
    void* mapping = nullptr;
    std::size_t mapping_bytes = 0;
};

// The decode's state the library's callbacks reach through client_data.
struct DecodeState {
    ErrorExit error;
    CoefficientMemory coefficients;
};

CoefficientMemory& coefficient_memory(j_common_ptr cinfo) {
    return static_cast<DecodeState*>(cinfo->client_data)->coefficients;
}

extern "C" jvirt_barray_ptr request_coefficients(j_common_ptr cinfo, int pool_id,
                                                 boolean /*pre_zero: the mapping is zero*/,
                                                 JDIMENSION blocks_per_row, JDIMENSION rows,
                                                 JDIMENSION /*max_access: all rows are held*/) {
    if (pool_id != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool_id);
    CoefficientMemory& m = coefficient_memory(cinfo);
    void* place = (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(CoefficientArray));
    auto* array = new (place) CoefficientArray;
    array->blocks_per_row = blocks_per_row;
    array->rows = rows;
    array->next = m.arrays;
    m.arrays = array;
    // The library only passes this handle back to the two functions below.
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

extern "C" void realize_coefficients(j_common_ptr cinfo) {
    CoefficientMemory& m = coefficient_memory(cinfo);
    (*m.realize_others)(cinfo);
    std::size_t bytes = 0;
    for (const CoefficientArray* a = m.arrays; a != nullptr; a = a->next) {
        if (a->row_blocks == nullptr) {
            bytes += std::size_t{a->rows} * a->blocks_per_row * sizeof(JBLOCK);
        }
    }
    if (bytes == 0) return;
    // A huge page's worth more, so the arrays can start on a 2 MiB boundary.
    constexpr std::size_t huge = std::size_t{2} << 20;
    if (m.mapping != nullptr) ERREXIT(cinfo, JERR_VIRTUAL_BUG);
    void* p =
        mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 4);
    m.mapping = p;
    m.mapping_bytes = bytes + huge;
#if defined(MADV_HUGEPAGE) && PIXPORT_HUGE_PAGES
    madvise(p, m.mapping_bytes, MADV_HUGEPAGE);
#endif
    auto* next =
        reinterpret_cast<JBLOCK*>((reinterpret_cast<std::uintptr_t>(p) + huge - 1) / huge * huge);
    for (CoefficientArray* a = m.arrays; a != nullptr; a = a->next) {
        if (a->row_blocks != nullptr) continue;
        a->row_blocks = static_cast<JBLOCKARRAY>((*cinfo->mem->alloc_small)(
            cinfo, JPOOL_IMAGE, std::size_t{a->rows} * sizeof(JBLOCKROW)));
        for (JDIMENSION r = 0; r < a->rows; ++r) {
            a->row_blocks[r] = next;
            next += a->blocks_per_row;
        }
    }
}

extern "C" JBLOCKARRAY access_coefficients(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                           JDIMENSION start_row, JDIMENSION rows,
                                           boolean /*writable*/) {
    const auto* array = reinterpret_cast<const CoefficientArray*>(handle);
    if (array->row_blocks == nullptr || start_row > array->rows || rows > array->rows - start_row) {
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    return array->row_blocks + start_row;
}

// Ends the decode: the library's object, then the coefficients' mapping.
void destroy(jpeg_decompress_struct& cinfo, DecodeState& state) {
    jpeg_destroy_decompress(&cinfo);
    CoefficientMemory& m = state.coefficients;
    if (m.mapping != nullptr) munmap(m.mapping, m.mapping_bytes);
    m = CoefficientMemory{};
}

}  // namespace

bool jpeg_decode(std::span<const std::uint8_t> file, const JpegHeader& header, std::uint8_t* pixels,
                 std::string& error) {
    jpeg_decompress_struct cinfo{};
    DecodeState state{};
    ErrorExit& e = state.error;
    cinfo.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = on_error;
    e.manager.emit_message = on_message;
    cinfo.client_data = &state;
    if (setjmp(e.back) != 0) {
        destroy(cinfo, state);
        error = e.words;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    state.coefficients.realize_others = cinfo.mem->realize_virt_arrays;
    cinfo.mem->request_virt_barray = request_coefficients;
    cinfo.mem->realize_virt_arrays = realize_coefficients;
    cinfo.mem->access_virt_barray = access_coefficients;
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width != header.width || cinfo.image_height != header.height ||
        cinfo.num_components != static_cast<int>(header.components)) {
        destroy(cinfo, state);
        error = "the decoder reads another picture than the frame header gives";
        return false;
    }
    cinfo.out_color_space = header.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t row_bytes =
        std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
    if (cinfo.output_width != header.width ||
        cinfo.output_components != (header.components == 1 ? 1 : 3)) {
        destroy(cinfo, state);
        error = "the decoder gives another layout than asked";
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + cinfo.output_scanline * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    destroy(cinfo, state);
    return true;
}

}  // namespace pixport
