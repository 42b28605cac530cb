/*
 * Walks a JPEG's markers from its start-of-image marker to the first frame header, skipping each
 * segment by its big-endian length, and fills a JpegHeader from that header's fields. On the way,
 * the first APP1 segment beginning "Exif" goes to exif_orientation. That function reads the TIFF
 * structure through TiffReader in the byte order its header names and looks for tag 0x0112 in the
 * first IFD. A fault in the walk stops it with words in `error`, while any doubt about the
 * orientation only leaves it at 1.
 */
#include "image/jpeg_header.h"

#include <cstdio>
#include <cstring>

namespace pixport {

namespace {

// JPEG's segment lengths and frame fields are big-endian, whatever byte order the Exif block uses.
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// The TIFF structure's numbers, in the byte order its header names.
struct TiffReader {
    std::span<const std::uint8_t> d;
    bool little = true;
    // Written as two comparisons so that no sum can wrap. For example, with 100 bytes, has(98, 2)
    // is true and has(98, 3) is false, and an offset near the top of size_t cannot pass.
    bool has(std::size_t at, std::size_t n) const { return at <= d.size() && n <= d.size() - at; }
    std::uint32_t u16(std::size_t at) const {
        return little ? d[at] | std::uint32_t{d[at + 1]} << 8
                      : std::uint32_t{d[at]} << 8 | d[at + 1];
    }
    std::uint32_t u32(std::size_t at) const {
        // A 32-bit number is two 16-bit halves, the low one first in little-endian order and the
        // high one first otherwise.
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
};

bool is_frame_header(unsigned marker) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

unsigned exif_orientation(std::span<const std::uint8_t> app1) {
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Six bytes of "Exif\0\0" plus the TIFF header's eight (byte order, 42, first IFD offset), so
    // the reads of t.d[0..7] below stay inside the block.
    if (app1.size() < 6 + 8 || std::memcmp(app1.data(), kExif, 6) != 0) return 1;
    TiffReader t{app1.subspan(6)};
    if (t.d[0] == 'I' && t.d[1] == 'I') {
        t.little = true;
    } else if (t.d[0] == 'M' && t.d[1] == 'M') {
        t.little = false;
    } else {
        return 1;
    }
    if (t.u16(2) != 42) return 1;
    // The IFD offset counts from the TIFF structure's start, which is the block's seventh byte.
    // has() then checks that its two-byte entry count lies inside.
    const std::size_t ifd = t.u32(4);
    if (!t.has(ifd, 2)) return 1;
    const std::uint32_t entries = t.u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Each 12-byte entry follows the two-byte count; each one's bounds are checked before any
        // field is read.
        const std::size_t at = ifd + 2 + std::size_t{i} * 12;
        if (!t.has(at, 12)) return 1;
        // Only the first IFD is searched, and the first orientation entry found decides.
        if (t.u16(at) != 0x0112) continue;
        // A SHORT (type 3) of count 1, its value in the entry's first two value bytes.
        if (t.u16(at + 2) != 3 || t.u32(at + 4) != 1) return 1;
        const std::uint32_t v = t.u16(at + 8);
        // For example, a stored 6 comes back as 6, while 0 or 9 give 1, as stored.
        return v >= 1 && v <= 8 ? v : 1;
    }
    return 1;
}

bool read_jpeg_header(std::span<const std::uint8_t> file, JpegHeader& header, std::string& error) {
    // Reset first, so a failed read never leaves a previous file's fields.
    header = JpegHeader{};
    const std::uint8_t* d = file.data();
    const std::size_t size = file.size();
    if (size < 2 || d[0] != 0xFF || d[1] != 0xD8) {
        error = "no start of image marker";
        return false;
    }
    bool exif_seen = false;
    std::size_t pos = 2;
    for (;;) {
        // A marker is 0xFF and a code; 0xFF bytes before it are fill.
        if (pos >= size || d[pos] != 0xFF) {
            error = pos >= size ? "the file ends before its frame header"
                                : "a marker was expected where the bytes are other data";
            return false;
        }
        while (pos < size && d[pos] == 0xFF) ++pos;
        if (pos >= size) {
            error = "the file ends before its frame header";
            return false;
        }
        const unsigned marker = d[pos++];
        // The markers without a segment: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // An image's start, end or scan data before any frame header ends the walk, since no size
        // can follow.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            error = marker == 0xDA ? "the image data begins before a frame header"
                                   : "the image ends before its frame header";
            return false;
        }
        if (size - pos < 2) {
            error = "the file ends before its frame header";
            return false;
        }
        // The length counts its own two bytes. For example, a length of 2 is an empty segment and
        // 1 cannot be read, and the segment's end must lie within the file.
        const std::size_t length = be16(d + pos);
        if (length < 2 || size - pos < length) {
            char words[64];
            std::snprintf(words, sizeof words,
                          "the segment of marker 0x%02X runs past the file's end", marker);
            error = length < 2 ? "a segment shorter than its length field" : words;
            return false;
        }
        const std::span<const std::uint8_t> data(d + pos + 2, length - 2);
        // Only the first APP1 whose data begins "Exif" is read; exif_orientation checks the full
        // six-byte prefix itself.
        if (marker == 0xE1 && !exif_seen && data.size() >= 6 &&
            std::memcmp(data.data(), "Exif", 4) == 0) {
            exif_seen = true;
            header.orientation = exif_orientation(data);
        }
        if (is_frame_header(marker)) {
            // Precision (1 byte), height (2), width (2) and channel count (1), in that order.
            if (data.size() < 6) {
                error = "a frame header shorter than its fields";
                return false;
            }
            header.precision = data[0];
            header.height = be16(data.data() + 1);
            header.width = be16(data.data() + 3);
            header.components = data[5];
            // Among SOF codes, C2, C6, CA and CE are progressive and C3, C7, CB and CF lossless.
            header.progressive =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            header.lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
            // Each channel's specification takes three bytes. For example, three channels need 6 +
            // 9 = 15 bytes of data.
            if (data.size() < 6 + 3 * std::size_t{header.components}) {
                error = "a frame header shorter than its channels";
                return false;
            }
            // The walk ends at the first frame header, so Exif data placed after it leaves the
            // orientation at 1.
            return true;
        }
        // pos still points at the length field, so adding the length lands on the next marker's
        // 0xFF.
        pos += length;
    }
}

}  // namespace pixport
