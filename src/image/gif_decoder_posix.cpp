// The GIF decoder on Linux: giflib, reading the file from memory, the first frame line by
// line straight into its place.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "image/gif_decoder.h"

namespace pixport {

namespace {

// The decoder's read cursor over the file in memory.
struct MemoryInput {
    std::span<const std::uint8_t> file;
    std::size_t pos = 0;
};

// The input callback handed to giflib. It copies at most what is left, so a request past the end
// returns a short count rather than reading beyond the span. A negative request copies nothing.
extern "C" int read_memory(GifFileType* gif, GifByteType* to, int wanted) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t left = in->file.size() - in->pos;
    const std::size_t n =
        wanted < 0 ? 0 : std::min<std::size_t>(left, static_cast<std::size_t>(wanted));
    std::memcpy(to, in->file.data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// GifErrorString may give nullptr for an unknown code, so fixed words replace it.
std::string words_of(int code) {
    const char* w = GifErrorString(code);
    return w != nullptr ? w : "the decoder failed";
}

}  // namespace

bool gif_decode_first_frame(std::span<const std::uint8_t> file, const GifFrame& frame,
                            std::uint8_t* indices, std::size_t stride, std::string& error) {
    // `in` outlives the decoder, since every path closes it before returning.
    MemoryInput in{file};
    int code = 0;
    GifFileType* gif = DGifOpen(&in, read_memory, &code);
    if (gif == nullptr) {
        error = words_of(code);
        return false;
    }
    // Each failure after opening closes the decoder so that its state is released.
    auto fail = [&](int c) {
        error = words_of(c);
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
        return false;
    };
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) {
            error = "the file holds no frame";
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
            return false;
        }
        // Extensions are read to their end and dropped; the block walk has already taken what they
        // say.
        if (record == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return fail(gif->Error);
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif->Error);
            }
            continue;
        }
        // Other record kinds carry nothing to decode here.
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif->Error);
        const GifImageDesc& d = gif->Image;
        // The caller's buffer was laid out from the block walk, so a frame of another size would
        // write outside its place.
        if (static_cast<std::uint32_t>(d.Width) != frame.width ||
            static_cast<std::uint32_t>(d.Height) != frame.height) {
            error = "the decoder reads another frame size";
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
            return false;
        }
        // An interlaced frame stores every 8th row from 0, every 8th from 4, every 4th from 2,
        // then every 2nd from 1.
        static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
        // E.g. 10 rows interlaced arrive as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, each
        // written to its own place.
        const int passes = frame.interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const std::uint32_t start = frame.interlaced ? kStart[pass] : 0;
            const std::uint32_t step = frame.interlaced ? kStep[pass] : 1;
            for (std::uint32_t y = start; y < frame.height; y += step) {
                // Row `y` lands `y * stride` bytes into the buffer, so rows go straight onto the
                // screen.
                if (DGifGetLine(gif, indices + y * stride, static_cast<int>(frame.width)) ==
                    GIF_ERROR) {
                    return fail(gif->Error);
                }
            }
        }
        // Only the first frame is decoded; the decoder is closed without reading further records.
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
        return true;
    }
}

}  // namespace pixport
