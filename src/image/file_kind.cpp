#include "image/file_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pixport {

namespace {

bool starts_with(std::span<const std::uint8_t> data, const char* bytes, std::size_t n) {
    return data.size() >= n && std::memcmp(data.data(), bytes, n) == 0;
}

std::uint32_t u32_at(std::span<const std::uint8_t> data, std::size_t offset) {
    return data[offset] | std::uint32_t{data[offset + 1]} << 8 |
           std::uint32_t{data[offset + 2]} << 16 | std::uint32_t{data[offset + 3]} << 24;
}

// The info header sizes of the BMP variants (OS/2 ones included: a user's file may be one).
bool bmp_info_size(std::uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
           size == 108 || size == 124;
}

// Printable text: no control codes but tab, line feed, form feed and carriage return, and
// bytes from 128 on only as well-formed UTF-8 (a sequence the window cuts short counts).
bool looks_like_text(std::span<const std::uint8_t> data) {
    const std::size_t n = std::min<std::size_t>(data.size(), 512);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned c = data[i];
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
        } else if (c == 0x7F) {
            return false;
        } else if (c >= 0x80) {
            std::size_t follow = 0;
            if (c >= 0xC2 && c <= 0xDF) {
                follow = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                follow = 2;
            } else if (c >= 0xF0 && c <= 0xF4) {
                follow = 3;
            } else {
                return false;
            }
            for (std::size_t k = 1; k <= follow && i + k < n; ++k) {
                if ((data[i + k] & 0xC0u) != 0x80u) return false;
            }
            i += follow;
        }
    }
    return true;
}

std::string hex_bytes(std::span<const std::uint8_t> data, std::size_t count) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < count && i < data.size(); ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", data[i]);
        s += b;
    }
    return s;
}

}  // namespace

FileStart identify_file_start(std::span<const std::uint8_t> data) {
    FileStart f;
    if (data.empty()) {
        f.kind = FileKind::empty;
    } else if (starts_with(data, "\x89PNG\r\n\x1a\n", 8)) {
        f.kind = FileKind::png;
        // IHDR's colour type: 0 grey and 3 palette are index images.
        f.png_indexed = data.size() > 25 && (data[25] == 0 || data[25] == 3);
        if (data.size() >= 24 && starts_with(data.subspan(12), "IHDR", 4)) {
            const auto be32 = [&data](std::size_t at) {
                return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                       std::uint32_t{data[at + 2]} << 8 | data[at + 3];
            };
            f.png_width = be32(16);
            f.png_height = be32(20);
        }
    } else if (starts_with(data, "BM", 2) && data.size() >= 18 && bmp_info_size(u32_at(data, 14))) {
        f.kind = FileKind::bmp;
        // The bit count lies at 28 in the Windows headers, at 24 in the 12-byte OS/2 one.
        const std::size_t at = u32_at(data, 14) == 12 ? 24 : 28;
        if (data.size() >= at + 2) f.bmp_bits = data[at] | std::uint32_t{data[at + 1]} << 8;
    } else if (starts_with(data, "\xff\xd8\xff", 3)) {
        f.kind = FileKind::jpeg;
    } else if (starts_with(data, "GIF87a", 6) || starts_with(data, "GIF89a", 6)) {
        f.kind = FileKind::gif;
    } else if (starts_with(data, "RIFF", 4) && data.size() >= 12 &&
               std::memcmp(data.data() + 8, "WEBP", 4) == 0) {
        f.kind = FileKind::webp;
    } else if (starts_with(data, "II*\0", 4) || starts_with(data, "MM\0*", 4)) {
        f.kind = FileKind::tiff;
    } else if (starts_with(data, "qoif", 4)) {
        f.kind = FileKind::qoi;
    } else if (looks_like_text(data)) {
        f.kind = FileKind::text;
    }
    return f;
}

const char* image_kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::bmp: return "a BMP image";
        case FileKind::png: return "a PNG image";
        case FileKind::jpeg: return "a JPEG image";
        case FileKind::gif: return "a GIF image";
        case FileKind::webp: return "a WebP image";
        case FileKind::tiff: return "a TIFF image";
        case FileKind::qoi: return "a QOI image";
        case FileKind::empty:
        case FileKind::text:
        case FileKind::other: break;
    }
    return nullptr;
}

std::string describe_file_start(std::span<const std::uint8_t> data) {
    const FileStart f = identify_file_start(data);
    if (f.kind == FileKind::empty) return "an empty file";
    if (f.kind == FileKind::bmp && data.size() < 54) {
        return std::to_string(data.size()) + " bytes, too few for a BMP header";
    }
    if (const char* name = image_kind_name(f.kind)) return name;
    if (f.kind == FileKind::text) return "a text file";
    if (data.size() <= 8) {
        return std::to_string(data.size()) + (data.size() == 1 ? " byte: " : " bytes: ") +
               hex_bytes(data, data.size());
    }
    return "its first bytes are " + hex_bytes(data, 8);
}

}  // namespace pixport
