/*
 * Converts names between UTF-8 and UTF-16 code units in both directions. wide_name decodes each
 * UTF-8 sequence, splits code points above U+FFFF into surrogate pairs, and on malformed,
 * overlong, out-of-range or split-pair input empties its output and returns false. utf8_name joins
 * each high-low pair back into one code point and encodes every other unit, lone surrogates
 * included, as its own sequence, so wide_name accepts what utf8_name produces.
 */
#include "core/wide_name.h"

#include <cstdint>

namespace pixport {

namespace {

constexpr std::uint32_t kHighFirst = 0xD800, kLowFirst = 0xDC00, kLowLast = 0xDFFF;

bool is_high(std::uint32_t u) { return u >= kHighFirst && u < kLowFirst; }
bool is_low(std::uint32_t u) { return u >= kLowFirst && u <= kLowLast; }

void push_unit(std::wstring& wide, std::uint32_t unit) {
    wide.push_back(static_cast<wchar_t>(unit));
}

}  // namespace

bool wide_name(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    wide.reserve(utf8.size());
    // True when the previous code point was a high surrogate written alone; a low one right after
    // it would be a second spelling of a pair, so it is refused.
    bool after_lone_high = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u;
            length = 4;
        } else {
            wide.clear();
            return false;
        }
        // Fewer bytes remain than the lead announces: a name cut inside a character.
        if (utf8.size() - i < length) {
            wide.clear();
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                wide.clear();
                return false;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Overlong forms and values past U+10FFFF name nothing. A surrogate pair is always
        // written as one four-byte character, never as two encoded halves, so each name has
        // exactly one UTF-8 form.
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (after_lone_high && is_low(cp))) {
            wide.clear();
            return false;
        }
        after_lone_high = is_high(cp);
        if (cp >= 0x10000) {
            // For example U+1F600: 0x1F600 - 0x10000 = 0xF600, giving high 0xD800 + 0x3D = 0xD83D
            // and low 0xDC00 + 0x200 = 0xDE00.
            push_unit(wide, kHighFirst + ((cp - 0x10000) >> 10));
            push_unit(wide, kLowFirst + ((cp - 0x10000) & 0x3FFu));
        } else {
            push_unit(wide, cp);
        }
        i += length;
    }
    return true;
}

std::string utf8_name(const std::wstring& wide) {
    std::string utf8;
    // One unit encodes to at most three bytes and a pair to four, so this reserve covers the whole
    // result.
    utf8.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint16_t>(wide[i]);
        // Only a high unit followed by a low one joins into a code point; any other surrogate unit
        // is encoded alone as three bytes.
        if (is_high(cp) && i + 1 < wide.size() && is_low(static_cast<std::uint16_t>(wide[i + 1]))) {
            cp = 0x10000 + ((cp - kHighFirst) << 10) +
                 (static_cast<std::uint16_t>(wide[i + 1]) - kLowFirst);
            ++i;
        }
        if (cp < 0x80) {
            utf8.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return utf8;
}

}  // namespace pixport
