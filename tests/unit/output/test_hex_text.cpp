/*
 * Tests write_hex_text, which lists bytes in lowercase hex without leading zeros, 16 to a line,
 * each followed by a space, and ends each line with the given newline. Lines are counted from the
 * start of the call, not aligned to multiples of 16. A line is labelled with "0", its address in
 * hex and ": " when it is the call's first line or its address is a multiple of 4096; every other
 * line starts with ": ". The address is passed by reference, comes back advanced by the byte count
 * and wraps at 32 bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/hex_text.h"

namespace pixport {
namespace {

// Any type with this write(data, n) member can serve as the sink; returning true lets the listing
// go on.
struct StringSink {
    std::string text;
    bool write(const void* data, std::size_t n) {
        text.append(static_cast<const char*>(data), n);
        return true;
    }
};

std::string listing(const std::vector<std::uint8_t>& bytes, std::uint32_t& address,
                    std::string_view newline = "\r\n") {
    StringSink sink;
    EXPECT_TRUE(write_hex_text(sink, bytes.data(), bytes.size(), address, newline));
    return sink.text;
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

TEST(HexText, WorkedExampleByteForByte) {
    std::uint32_t address = 0;
    EXPECT_EQ(listing(counting(18), address),
              "00: 0 1 2 3 4 5 6 7 8 9 a b c d e f \r\n: 10 11 \r\n");
    EXPECT_EQ(address, 0x12u);
    // A listing that follows numbers its bytes on from there.
    EXPECT_EQ(listing({0xff}, address), "012: ff \r\n");
    EXPECT_EQ(address, 0x13u);
}

TEST(HexText, EmptyListingWritesNothing) {
    std::uint32_t address = 5;
    EXPECT_EQ(listing({}, address), "");
    EXPECT_EQ(address, 5u);
}

TEST(HexText, LabelsAtMultiplesOf4096) {
    const struct {
        std::uint32_t start;
        std::size_t count;
        std::vector<std::string> labels;  // the label of each line, in order
    } cases[] = {
        {0xff0, 20, {"0ff0: ", "01000: "}},
        {0xff8, 24, {"0ff8: ", ": "}},
        {0xfffffff0u, 32, {"0fffffff0: ", "00: "}},
    };
    for (const auto& c : cases) {
        std::uint32_t address = c.start;
        const std::string text = listing(std::vector<std::uint8_t>(c.count, 0xab), address, "\n");
        std::vector<std::string> labels;
        std::size_t pos = 0;
        // Each line's label is its text up to and including the first ": ", and the next line
        // starts after the '\n'.
        while (pos < text.size()) {
            const std::size_t colon = text.find(": ", pos);
            labels.push_back(text.substr(pos, colon + 2 - pos));
            pos = text.find('\n', pos) + 1;
        }
        EXPECT_EQ(labels, c.labels) << std::hex << c.start;
        // The cast makes the expected address wrap the same way: 0xfffffff0 + 32 gives 0x10.
        EXPECT_EQ(address, static_cast<std::uint32_t>(c.start + c.count));
    }
}

TEST(HexText, EightKiBFromZeroHasTwoLabels) {
    std::uint32_t address = 0;
    const std::string text = listing(std::vector<std::uint8_t>(0x2000, 0), address, "\n");
    std::size_t lines = 0, labelled = 0;
    for (std::size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
        ++lines;
        if (text.compare(pos, 2, ": ") != 0) ++labelled;
    }
    // 0x2000 bytes at 16 a line make 512 lines, and only the lines at 0 and 0x1000 carry a label.
    EXPECT_EQ(lines, 512u);
    EXPECT_EQ(labelled, 2u);
    EXPECT_NE(text.find("\n01000: 0 0 "), std::string::npos);
}

TEST(HexText, LongListingCrossesChunksIntact) {
    // More than one formatting chunk: every byte value appears in order.
    const std::vector<std::uint8_t> bytes = counting(300000, 7);
    std::uint32_t address = 0;
    const std::string text = listing(bytes, address, "\n");
    std::string expected;
    char tmp[16];
    // The expectation is built independently of write_hex_text. Because the address starts at 0,
    // the index i is also the byte's address, so a label falls where i is 0 or a multiple of
    // 0x1000.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            if (i != 0) expected += "\n";
            if (i == 0 || (i & 0xfff) == 0) {
                std::snprintf(tmp, sizeof tmp, "0%zx: ", i);
                expected += tmp;
            } else {
                expected += ": ";
            }
        }
        std::snprintf(tmp, sizeof tmp, "%x ", bytes[i]);
        expected += tmp;
    }
    expected += "\n";
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace pixport
