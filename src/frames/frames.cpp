#include "frames/frames.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace pixport {

namespace {

// Bits a pixel of the layout the picture is in when the frames are cut; 0 for bytes that are
// no pixels of the device (a raw input, rows kept as the file stores them).
std::uint32_t bits_per_pixel(const ImageResult& image) {
    switch (image.layout) {
        case PixelLayout::nibbles: return 4;
        case PixelLayout::indices8:
        case PixelLayout::rgb332: return 8;
        case PixelLayout::rgb565: return 16;
        case PixelLayout::bgrx32:
        case PixelLayout::bgra32: return 32;
        case PixelLayout::colour: return 8 * image.picture.colour_bytes;
        case PixelLayout::raw:
        case PixelLayout::stored: return 0;
    }
    return 0;
}

// Which pixels the device takes as transparent, as the payload holds them: alpha below 128
// where the layout keeps alpha, an index whose entry the file marks transparent (or, in a
// picture without such entries, the --transparent index), the --transparent value of an
// RGB565 or RGB332 pixel. A layout with none of these has no transparent pixel.
class Transparency {
public:
    Transparency(const RunSettings& s, const ImageResult& image) : image_(image) {
        const Picture& picture = image.picture;
        const bool keyed =
            std::any_of(std::begin(picture.transparent_entry), std::end(picture.transparent_entry),
                        [](bool t) { return t; });
        for (unsigned i = 0; i < 256; ++i) {
            clear_index_[i] = keyed
                                  ? picture.transparent_entry[i]
                                  : s.transparent >= 0 && static_cast<unsigned>(s.transparent) == i;
        }
        key_ = s.transparent;
    }

    // Whether the frame of `pixels` pixels at `p` has only transparent pixels.
    bool all_clear(const std::uint8_t* p, std::size_t pixels) const {
        switch (image_.layout) {
            case PixelLayout::nibbles:
                for (std::size_t i = 0; i < pixels / 2; ++i) {
                    if (!clear_index_[p[i] & 0x0F] || !clear_index_[p[i] >> 4]) return false;
                }
                return true;
            case PixelLayout::indices8:
                return std::all_of(p, p + pixels, [&](std::uint8_t v) { return clear_index_[v]; });
            case PixelLayout::rgb332:
                return key_ >= 0 &&
                       std::all_of(p, p + pixels, [&](std::uint8_t v) { return v == key_; });
            case PixelLayout::rgb565:
                if (key_ < 0) return false;
                for (std::size_t i = 0; i < pixels; ++i) {
                    if ((p[2 * i] | p[2 * i + 1] << 8) != key_) return false;
                }
                return true;
            case PixelLayout::bgra32: return alpha_clear(p, pixels, 4);
            case PixelLayout::colour:
                return image_.picture.colour_bytes == 4 && alpha_clear(p, pixels, 4);
            case PixelLayout::bgrx32:
            case PixelLayout::raw:
            case PixelLayout::stored: return false;
        }
        return false;
    }

private:
    static bool alpha_clear(const std::uint8_t* p, std::size_t pixels, std::size_t step) {
        for (std::size_t i = 0; i < pixels; ++i) {
            if (p[step * i + 3] >= 128) return false;
        }
        return true;
    }

    const ImageResult& image_;
    bool clear_index_[256] = {};
    std::int32_t key_ = -1;
};

}  // namespace

Failure parse_frames_value(std::string_view text, std::uint32_t& width, std::uint32_t& height) {
    Failure bad = failure_of(FailureKind::frames_value, std::string(text));
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return bad;
    const auto number = [](std::string_view digits, std::uint32_t& n) {
        // A frame side is at most the largest picture side the readers give.
        if (digits.empty() || digits.size() > 5) return false;
        n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            n = 10 * n + static_cast<std::uint32_t>(c - '0');
        }
        return n >= 1 && n <= 65535;
    };
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h)) return bad;
    width = w;
    height = h;
    return {};
}

Failure cut_frames(const RunSettings& settings, ImageBuffer& buf, ImageResult& image) {
    if (settings.frame_width == 0 || settings.frame_height == 0) return {};
    Picture& picture = image.picture;
    const std::int64_t fw = settings.frame_width;
    const std::int64_t fh = settings.frame_height;
    const std::int64_t sw = picture.width;
    const std::int64_t sh = picture.height;
    if (fw > sw || fh > sh) {
        return failure_with_numbers(FailureKind::frame_larger_than_picture, fw, fh, sw, sh);
    }
    if (sw % fw != 0 || sh % fh != 0) {
        return failure_with_numbers(FailureKind::sheet_not_multiple, sw, sh, fw, fh);
    }
    const std::uint32_t bits = bits_per_pixel(image);
    if (bits == 0) return failure_of(FailureKind::frames_of_stored_pixels, "");
    // Two 4-bit pixels share a byte: a frame of an odd width would start mid-byte.
    if (image.pixel_mode == PixelMode::bits4 && fw % 2 != 0) {
        return failure_with_numbers(FailureKind::frames_odd_width_b4, fw, fh, 0, 0);
    }
    const auto columns = static_cast<std::size_t>(sw / fw);
    const auto rows = static_cast<std::size_t>(sh / fh);
    const std::size_t frame_row = static_cast<std::size_t>(fw) * bits / 8;
    const std::size_t sheet_row = columns * frame_row;
    const std::size_t band = sheet_row * static_cast<std::size_t>(fh);
    const std::size_t frame_bytes = band / columns;
    const std::size_t sheet_bytes = band * rows;
    // The reader's payload is the sheet's pixels, rows top-down without padding; anything else
    // is no sheet this stage knows how to cut.
    if (image.offset != picture.pixel_offset || image.len != sheet_bytes ||
        std::uint64_t{image.offset} + sheet_bytes > buf.capacity) {
        return failure_of(FailureKind::frames_of_stored_pixels, "");
    }
    std::uint8_t* const data = buf.data + image.offset;

    // A band of one frame row holds the same bytes as its frames stacked, each frame's rows
    // taken from across the band: each band is rearranged through one band of scratch, and
    // the bands already lie one after another. A sheet of one column is its own stack.
    if (columns > 1) {
        std::vector<std::uint8_t> scratch;
        try {
            scratch.resize(band);
        } catch (const std::bad_alloc&) {
            return failure_with_numbers(FailureKind::frames_memory, sw, fh, 0, 0);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            std::uint8_t* const b = data + r * band;
            std::memcpy(scratch.data(), b, band);
            for (std::size_t c = 0; c < columns; ++c) {
                for (std::size_t y = 0; y < static_cast<std::size_t>(fh); ++y) {
                    std::memcpy(b + c * frame_bytes + y * frame_row,
                                scratch.data() + y * sheet_row + c * frame_row, frame_row);
                }
            }
        }
    }

    // Frames with nothing the device shows at the sheet's end (a last row part empty) are left
    // out; the first frame always stays, so a job never has an empty picture.
    const std::size_t total = columns * rows;
    const std::size_t frame_pixels = static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh);
    const Transparency transparency(settings, image);
    std::size_t kept = total;
    while (kept > 1 && transparency.all_clear(data + (kept - 1) * frame_bytes, frame_pixels)) {
        --kept;
    }
    const std::size_t left_out = total - kept;

    SheetFrames& frames = image.frames;
    frames.count = static_cast<std::uint32_t>(kept);
    frames.left_out = static_cast<std::uint32_t>(left_out);
    frames.width = static_cast<std::int32_t>(fw);
    frames.height = static_cast<std::int32_t>(fh);
    frames.sheet_width = picture.width;
    frames.sheet_height = picture.height;
    picture.width = static_cast<std::int32_t>(fw);
    picture.height = static_cast<std::int32_t>(fh * static_cast<std::int64_t>(kept));
    picture.row_stride = static_cast<std::uint32_t>(frame_row);
    // The transparent pixels the reader counted for the warning of hidden colours: those of
    // the frames left out are no longer in the payload.
    const std::uint64_t gone = std::uint64_t{frame_pixels} * left_out;
    picture.transparent_pixels -= std::min(picture.transparent_pixels, gone);
    image.len = static_cast<std::uint32_t>(kept * frame_bytes);
    return {};
}

void sheet_position(const SheetFrames& frames, std::int64_t& x, std::int64_t& y) {
    if (frames.count == 0 || frames.width <= 0 || frames.height <= 0) return;
    const std::int64_t columns = frames.sheet_width / frames.width;
    const std::int64_t frame = y / frames.height;
    x += frame % columns * frames.width;
    y = frame / columns * frames.height + y % frames.height;
}

}  // namespace pixport
