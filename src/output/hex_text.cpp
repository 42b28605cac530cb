/*
 * Formats bytes as the hex listing: a compile-time table holds each byte's text, put_label writes
 * a line's address, and HexTextFormatter::list fills a 256 KiB buffer line by line, emitting it
 * when another line might not fit and once at the end.
 */
#include "output/hex_text.h"

#include <array>
#include <cstring>
#include <memory>

namespace pixport {

namespace {

// "%x " of every byte value: the text and its length (2 or 3).
struct ByteText {
    char text[3];
    std::uint8_t size;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<ByteText, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        ByteText& b = t[v];
        if (v < 16) {
            b.text[0] = digits[v];
            b.text[1] = ' ';
            b.size = 2;
        } else {
            b.text[0] = digits[v >> 4];
            b.text[1] = digits[v & 15];
            b.text[2] = ' ';
            b.size = 3;
        }
    }
    return t;
}

constexpr std::array<ByteText, 256> kByteText = make_byte_texts();

constexpr std::size_t kChunk = 1u << 18;
// The longest line: "0" + 8 digits + ": " + 16 x "xx " + newline.
constexpr std::size_t kMaxLine = 1 + 8 + 2 + 16 * 3 + 8;

// Address 0x1000 gives "01000: ", and 0 gives "00: ".
char* put_label(char* p, std::uint32_t address) {
    constexpr char digits[] = "0123456789abcdef";
    *p++ = '0';
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = digits[address & 15u];
        address >>= 4;
    } while (address != 0);
    while (n > 0) *p++ = tmp[--n];
    *p++ = ':';
    *p++ = ' ';
    return p;
}

}  // namespace

bool HexTextFormatter::list(const std::uint8_t* data, std::size_t count, std::uint32_t& address) {
    // With no bytes, emit_ is never called and address is unchanged.
    if (count == 0) return true;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    char* const begin = chunk.get();
    char* p = begin;
    bool first = true;
    std::size_t i = 0;
    while (i < count) {
        // When fewer than kMaxLine bytes are free, the buffer is flushed, which keeps room for a
        // full line with a newline of up to 8 bytes.
        if (static_cast<std::size_t>(p - begin) > kChunk - kMaxLine) {
            if (!emit_(context_, begin, static_cast<std::size_t>(p - begin))) return false;
            p = begin;
        }
        // Lines take 16 bytes from wherever the listing starts, so a later label needs a line to
        // begin on a multiple of 4096: from 0xff8 the next lines begin at 0x1008 and 0x1018 and
        // get no label.
        if (first || (address & 0xfffu) == 0) {
            p = put_label(p, address);
        } else {
            *p++ = ':';
            *p++ = ' ';
        }
        first = false;
        const std::size_t n = count - i < 16 ? count - i : 16;
        for (std::size_t k = 0; k < n; ++k) {
            const ByteText& b = kByteText[data[i + k]];
            std::memcpy(p, b.text, 3);  // the third byte is overwritten next when size is 2
            p += b.size;
        }
        i += n;
        address += static_cast<std::uint32_t>(n);
        std::memcpy(p, newline_.data(), newline_.size());
        p += newline_.size();
    }
    return emit_(context_, begin, static_cast<std::size_t>(p - begin));
}

}  // namespace pixport
