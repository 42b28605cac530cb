#include "image/bmp.h"

#include <algorithm>
#include <cstring>

namespace pixport {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;

// Little-endian fields; bytes past the end of the file read as 0.
std::uint32_t byte_at(const ImageBuffer& buf, std::size_t offset) {
    return offset < buf.loaded ? buf.data[offset] : 0u;
}
std::uint32_t u16_at(const ImageBuffer& buf, std::size_t offset) {
    return byte_at(buf, offset) | byte_at(buf, offset + 1) << 8;
}
std::uint32_t u32_at(const ImageBuffer& buf, std::size_t offset) {
    return u16_at(buf, offset) | u16_at(buf, offset + 2) << 16;
}
std::int64_t s32_at(const ImageBuffer& buf, std::size_t offset) {
    const std::uint32_t v = u32_at(buf, offset);
    return v < 0x80000000u ? std::int64_t{v} : std::int64_t{v} - 0x100000000LL;
}

bool known_info_header(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Bit-field masks are taken only where the pixels need no unpacking: 16-bit images pass
// through, and 32-bit ones must hold blue, green, red in their first three bytes. The masks
// follow the 40-byte info header and sit at the same place inside the longer ones.
bool bit_fields_usable(const ImageBuffer& buf, std::uint32_t bit_count) {
    if (bit_count == 16) return true;
    return bit_count == 32 && u32_at(buf, 54) == 0x00FF0000u && u32_at(buf, 58) == 0x0000FF00u &&
           u32_at(buf, 62) == 0x000000FFu;
}

// The alpha mask, where the header holds one: in the info headers of 56 bytes and more, and
// after a 40-byte header whose compression says four masks follow (6). It lies at the same
// place in both.
bool has_alpha_byte(const ImageBuffer& buf, std::uint32_t info_size, std::uint32_t bit_count,
                    std::uint32_t compression) {
    if (bit_count != 32 || (compression != 3 && compression != 6)) return false;
    if (info_size < 56 && !(info_size == 40 && compression == 6)) return false;
    return u32_at(buf, 66) == 0xFF000000u;
}

}  // namespace

ImageStatus read_bmp_geometry(const RunSettings& settings, const ImageBuffer& buf,
                              ImageResult& image) {
    if (settings.pixel_mode == PixelMode::raw && !settings.raw32_mode) return ImageStatus::ok;

    if (buf.loaded < kBmpHeaderBytes || buf.data[0] != 'B' || buf.data[1] != 'M') {
        return ImageStatus::wrong_format;
    }
    const std::uint32_t info_size = u32_at(buf, 14);
    const std::uint64_t pixel_offset = u32_at(buf, 10);
    const std::int64_t width = s32_at(buf, 18);
    const std::int64_t height_field = s32_at(buf, 22);
    const std::uint32_t bit_count = u16_at(buf, 28);
    const std::uint32_t compression = u32_at(buf, 30);
    const std::int64_t height = height_field < 0 ? -height_field : height_field;

    if (!known_info_header(info_size)) return ImageStatus::unsupported;
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return ImageStatus::unsupported;
    std::uint64_t masks_after_header = 0;
    if (compression == 3 || compression == 6) {
        if (!bit_fields_usable(buf, bit_count)) return ImageStatus::unsupported;
        if (info_size == 40) masks_after_header = compression == 3 ? 12 : 16;
    } else if (compression != 0) {
        return ImageStatus::unsupported;  // run-length or embedded JPEG/PNG data
    }

    const bool automatic = settings.pixel_mode == PixelMode::automatic;
    const PixelMode mode = automatic ? pixel_mode_of_bits(bit_count) : settings.pixel_mode;
    // The bits a stored pixel takes as the mode reads it: another bit count is kept as stored.
    const std::uint32_t mode_bits = automatic ? bit_count : pixel_mode_bits(mode);
    const bool raw32 = settings.raw32_mode;
    // Automatic mode reads a 4-bit image as the 4-bit pixels it stores; a mode chosen by option
    // reads one byte per pixel whatever the image holds.
    const bool nibbles = automatic && bit_count == 4 && !raw32;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);

    // A colour picture read for indices (-b8, -b4) gives its colours to the colour stage: its
    // stored rows are read at their own bit count.
    // So does a picture left whole for a stage before its conversion, with its alpha.
    const bool whole = settings.whole_picture;
    const bool colour = (whole || (!raw32 && gives_indices(mode))) &&
                        (bit_count == 16 || bit_count == 24 || bit_count == 32);
    const bool alpha = has_alpha_byte(buf, info_size, bit_count, compression);
    // Alpha goes to the colour stage only when transparent pixels are to be told apart.
    const std::uint64_t colour_bytes = alpha && (whole || settings.transparent >= 0) ? 4 : 3;

    // The stored rows that the passes read, padding included, must lie inside the file.
    std::uint64_t mode_row = 0;
    if (colour || whole) {
        mode_row = bmp_row_bytes(w, bit_count);
    } else if (mode == PixelMode::bits4) {
        mode_row = bmp_row_bytes(w, nibbles ? 4 : 8);
    } else if (mode_bits != 0) {
        mode_row = bmp_row_bytes(w, mode_bits);
    }
    const std::uint64_t row = raw32 && !whole ? std::max(mode_row, bmp_row_bytes(w, 32)) : mode_row;
    if (pixel_offset + row * h > buf.loaded) return ImageStatus::truncated;

    // Payload length of the stored or converted pixels, as each mode counts them.
    std::uint64_t new_len = 0;
    if (raw32) {
        new_len = 4 * w * h;
    } else if (colour) {
        new_len = colour_bytes * w * h;  // red, green, blue (and alpha) for the colour stage
    } else if (mode == PixelMode::bits4) {
        new_len = (w * h + 1) / 2;
    } else {
        new_len = w * h * mode_bits / 8;  // other bit counts pass through as stored
    }

    // The colour table follows the info header (and the masks after a 40-byte one) and ends
    // where the pixel data begins.
    const std::uint64_t table = kFileHeaderBytes + info_size + masks_after_header;
    std::uint64_t entries = u32_at(buf, 46);
    if (entries == 0 || entries > 256) entries = 256;
    const std::uint64_t fit = pixel_offset > table ? (pixel_offset - table) / 4 : 0;
    entries = std::min(entries, fit);

    image.offset = static_cast<std::uint32_t>(pixel_offset);
    image.len = static_cast<std::uint32_t>(new_len);
    image.pixel_mode = mode;
    image.layout = PixelLayout::stored;
    Picture& picture = image.picture;
    picture = Picture{};
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.row_order = height_field < 0 ? RowOrder::top_down : RowOrder::bottom_up;
    picture.bits_per_pixel = bit_count;
    picture.nibble_pixels = nibbles;
    picture.pixel_offset = static_cast<std::uint32_t>(pixel_offset);
    picture.row_stride = static_cast<std::uint32_t>(mode_row);
    picture.colour_count = static_cast<std::uint32_t>(entries);
    if (colour) picture.colour_bytes = static_cast<std::uint32_t>(colour_bytes);
    picture.alpha_byte = alpha;
    if (bit_count == 16 && (compression == 3 || compression == 6)) {
        for (std::size_t c = 0; c < 3; ++c) picture.channel_masks[c] = u32_at(buf, 54 + 4 * c);
    } else if (bit_count == 32) {
        picture.channel_masks[0] = 0x00FF0000u;
        picture.channel_masks[1] = 0x0000FF00u;
        picture.channel_masks[2] = 0x000000FFu;
    }
    // The table lies before the pixel data, which the conversions never move ahead of, so
    // taking it now gives what the file holds.
    if (table < buf.capacity) {
        const std::uint64_t n = std::min<std::uint64_t>(entries * 4, buf.capacity - table);
        std::memcpy(picture.colour_table, buf.data + table, static_cast<std::size_t>(n));
    }
    return ImageStatus::ok;
}

}  // namespace pixport

namespace pixport {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> f, std::size_t at) {
    return f[at] | std::uint32_t{f[at + 1]} << 8;
}

// The info header sizes of the BMP variants (OS/2 ones included: a user's file may be one).
bool any_info_header(std::uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
           size == 108 || size == 124;
}

}  // namespace

bool claims_bmp(std::span<const std::uint8_t> file) {
    return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

ImageFacts describe_bmp(std::span<const std::uint8_t> file) {
    ImageFacts f;
    f.kind = "bmp";
    // The summary reads the bit count where the Windows headers keep it.
    if (file.size() >= 30) {
        const std::uint32_t bits = le16(file, 28);
        f.bit_depth = static_cast<std::int32_t>(bits);
        f.colour_type = bits <= 8 ? "palette" : "rgb";
        // A 32-bit picture whose header gives the alpha mask has alpha.
        const std::uint32_t info = le16(file, 14) | le16(file, 16) << 16;
        const std::uint32_t compression =
            file.size() >= 34 ? le16(file, 30) | le16(file, 32) << 16 : 0;
        const bool mask_held = info >= 56 || (info == 40 && compression == 6);
        if (bits == 32 && (compression == 3 || compression == 6) && mask_held &&
            file.size() >= 70 && le16(file, 66) == 0 && le16(file, 68) == 0xFF00) {
            f.colour_type = "rgba";
        }
    }
    const std::uint32_t info_size = file.size() >= 18 ? le16(file, 14) | le16(file, 16) << 16 : 0;
    f.known_header = any_info_header(info_size);
    if (!f.known_header) return f;
    // The 12-byte OS/2 header keeps its bit count at 24.
    const std::size_t at = info_size == 12 ? 24 : 28;
    const std::uint32_t bits = file.size() >= at + 2 ? le16(file, at) : 0;
    f.convert_option = bits == 8 ? "-b8" : bits == 24 ? "-b24" : bits == 32 ? "-b32" : nullptr;
    // -b8 reads one stored byte a pixel: indices only in an 8-bit picture.
    f.b8_gives_indices = bits == 8;
    return f;
}

bool read_bmp(const RunSettings& settings, ImageBuffer& buf, ImageResult& image, Failure& failure) {
    FailureKind kind = FailureKind::none;
    switch (read_bmp_geometry(settings, buf, image)) {
        case ImageStatus::ok: return true;
        case ImageStatus::wrong_format: kind = FailureKind::not_an_image; break;
        case ImageStatus::unsupported: kind = FailureKind::unsupported_image; break;
        case ImageStatus::truncated: kind = FailureKind::truncated_image; break;
    }
    failure = Failure{};
    failure.kind = kind;
    failure.detail = "BMP";
    return false;
}

}  // namespace pixport
