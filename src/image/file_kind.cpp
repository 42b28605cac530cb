/*
 * Names what a file's first bytes hold, for messages that tell a user why the file was not read.
 * identify_file_start checks in a fixed order. The reader table comes first, and a match counts
 * only when the reader knows the header. Then come WebP, TIFF and QOI signatures, then a text
 * test. describe_file_start turns the result into words, and otherwise falls back to a byte count
 * or the first bytes in hex.
 */
#include "image/file_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pixport {

namespace {

// False when `data` is shorter than the signature, so no read passes its end.
bool starts_with(std::span<const std::uint8_t> data, const char* bytes, std::size_t n) {
    return data.size() >= n && std::memcmp(data.data(), bytes, n) == 0;
}

// Printable text: no control codes but tab, line feed, form feed and carriage return, and
// bytes from 128 on only as well-formed UTF-8 (a sequence the window cuts short counts).
bool looks_like_text(std::span<const std::uint8_t> data) {
    // Only the first 512 bytes are judged.
    const std::size_t n = std::min<std::size_t>(data.size(), 512);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned c = data[i];
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
        } else if (c == 0x7F) {
            return false;
        } else if (c >= 0x80) {
            std::size_t follow = 0;
            // Lead bytes C2 to F4 open sequences of 2 to 4 bytes. C0, C1, F5 and above, and a lone
            // continuation byte (80 to BF) are rejected.
            if (c >= 0xC2 && c <= 0xDF) {
                follow = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                follow = 2;
            } else if (c >= 0xF0 && c <= 0xF4) {
                follow = 3;
            } else {
                return false;
            }
            // Continuation bytes past the window are not checked, so a sequence cut at byte 512
            // still passes. E.g. C3 A9 passes because A9 masked with C0 gives 80.
            for (std::size_t k = 1; k <= follow && i + k < n; ++k) {
                if ((data[i + k] & 0xC0u) != 0x80u) return false;
            }
            // Steps over the continuation bytes just checked.
            i += follow;
        }
    }
    return true;
}

std::string hex_bytes(std::span<const std::uint8_t> data, std::size_t count) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < count && i < data.size(); ++i) {
        // The four-byte buffer holds a space, two hex digits and the terminator; only the first
        // byte has no leading space.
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
    } else if (const ImageReader* r = image_reader_for(data);
               r != nullptr && r->describe(data).known_header) {
        f.kind = FileKind::readable;
        f.reader = r;
        f.facts = r->describe(data);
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

const char* image_kind_name(const FileStart& start) {
    switch (start.kind) {
        // For readable files `reader` is set by identify_file_start.
        case FileKind::readable: return start.reader->described_as;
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
    // A recognised header that is shorter than its reader's minimum is reported by its byte count.
    if (f.kind == FileKind::readable && data.size() < f.reader->least_bytes) {
        return std::to_string(data.size()) + " bytes, too few for a " + f.reader->format +
               " header";
    }
    if (const char* name = image_kind_name(f)) return name;
    if (f.kind == FileKind::text) return "a text file";
    // Up to 8 bytes are all listed, with "byte" for a file of one.
    if (data.size() <= 8) {
        return std::to_string(data.size()) + (data.size() == 1 ? " byte: " : " bytes: ") +
               hex_bytes(data, data.size());
    }
    return "its first bytes are " + hex_bytes(data, 8);
}

}  // namespace pixport
