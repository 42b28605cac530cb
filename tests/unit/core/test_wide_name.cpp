/*
 * Checks that wide_name turns a UTF-8 name into UTF-16 code units, and that utf8_name turns those
 * units back into the same bytes. One table-driven test covers accepted names, including lone
 * surrogates written as three-byte characters, and refused ones. A second test starts from UTF-16
 * names and requires each one to survive the trip through utf8_name and back. Code units are
 * compared as 32-bit values, so the expectations hold whatever the width of wchar_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/wide_name.h"

namespace pixport {
namespace {

using Units = std::vector<std::uint32_t>;

struct NameCase {
    const char* what;
    std::string utf8;
    bool names_a_file;
    // Stays empty for refused names, since nothing is compared for them.
    Units utf16;  // the code units, when the name is accepted
};

// Widening each unit to 32 bits lets the same expected vectors serve a 16-bit or a 32-bit wchar_t.
Units units_of(const std::wstring& wide) {
    Units u;
    for (const wchar_t c : wide) u.push_back(static_cast<std::uint32_t>(c));
    return u;
}

// All units used here are at most 0xFFFF, so they fit a 16-bit wchar_t unchanged.
std::wstring wide_of(const Units& units) {
    std::wstring w;
    for (const std::uint32_t u : units) w.push_back(static_cast<wchar_t>(u));
    return w;
}

const std::vector<NameCase>& cases() {
    static const std::vector<NameCase> table = {
        {"empty", "", true, {}},
        {"ascii", "out.bin", true, {'o', 'u', 't', '.', 'b', 'i', 'n'}},
        {"two bytes", "\xC3\xB1", true, {0xF1}},  // n with tilde
        {"smallest two-byte", "\xC2\x80", true, {0x80}},
        {"three bytes", "\xE2\x82\xAC", true, {0x20AC}},  // euro sign
        {"CJK", "\xE7\x94\xBB", true, {0x753B}},
        {"largest BMP", "\xEF\xBF\xBF", true, {0xFFFF}},
        {"beyond the BMP", "\xF0\x9D\x84\x9E", true, {0xD834, 0xDD1E}},  // U+1D11E
        {"largest code point", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
        {"lone high surrogate", "\xED\xA0\x80", true, {0xD800}},
        {"lone low surrogate", "\xED\xB0\x80", true, {0xDC00}},
        {"low then high", "\xED\xB0\x80\xED\xA0\x80", true, {0xDC00, 0xD800}},
        {"high then a letter",
         "\xED\xA0\x80"
         "a",
         true,
         {0xD800, 'a'}},
        // A pair must come as one four-byte character, so each name has one form.
        {"pair as two halves", "\xED\xA0\x80\xED\xB0\x80", false, {}},
        {"cut inside a character", "a\xE2\x82", false, {}},
        {"lone continuation byte", "\x80", false, {}},
        {"overlong two bytes", "\xC0\xAF", false, {}},
        {"overlong C1", "\xC1\xBF", false, {}},
        {"overlong three bytes", "\xE0\x80\xAF", false, {}},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false, {}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, {}},
        {"lead byte F5", "\xF5\x80\x80\x80", false, {}},
        {"continuation is ascii",
         "\xC3"
         "a",
         false,
         {}},
    };
    return table;
}

TEST(WideName, TableOfNames) {
    for (const NameCase& c : cases()) {
        // Starting non-empty catches a refusal that fails to clear the output, and an acceptance
        // that appends instead of replacing.
        std::wstring wide = L"left over";
        const bool ok = wide_name(c.utf8, wide);
        EXPECT_EQ(ok, c.names_a_file) << c.what;
        if (ok) {
            EXPECT_EQ(units_of(wide), c.utf16) << c.what;
            // Every accepted name comes back byte for byte.
            EXPECT_EQ(utf8_name(wide), c.utf8) << c.what;
        } else {
            EXPECT_TRUE(wide.empty()) << c.what;
        }
    }
}

// Names as Windows hands them over: every one has a UTF-8 form that leads back to it.
TEST(WideName, EveryUtf16NameRoundTrips) {
    // These include unpaired surrogates, a reversed pair and a pair split by a letter; none has a
    // well-formed UTF-8 form, so they rely on surrogates being written as three-byte characters.
    const std::vector<Units> names = {
        {'a', 0xD834, 0xDD1E, 'b'}, {0xD800}, {0xDFFF, 0xD800}, {0xD834}, {0xD834, 'x', 0xDD1E},
    };
    for (const Units& name : names) {
        std::wstring back;
        ASSERT_TRUE(wide_name(utf8_name(wide_of(name)), back));
        EXPECT_EQ(units_of(back), name);
    }
    // Each single code unit.
    for (std::uint32_t u = 1; u < 0x10000; ++u) {
        std::wstring back;
        ASSERT_TRUE(wide_name(utf8_name(wide_of({u})), back)) << std::hex << u;
        ASSERT_EQ(units_of(back), (Units{u})) << std::hex << u;
    }
}

}  // namespace
}  // namespace pixport
