/*
 * Tests the two BMP stages: read_bmp_geometry reads the headers into an ImageResult and its
 * Picture, then convert_pixels rewrites the stored rows in place for the chosen pixel mode.
 * make_bmp builds a file of headers, extra bytes and pixels. run drives both stages on a buffer
 * exactly the file's size, checks that the settings come back unchanged, and copies out the
 * payload window. Cases cover row padding and order, 4-bit packing, the Picture fields, stored
 * pass-through, -B32, bit-field masks, refusals that must leave the window alone, and colour-table
 * reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "convert/pixels.h"
#include "image/bmp.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Defaults describe a 1x1, 8-bit, uncompressed file with a 40-byte info header and no colour
// count.
struct Header {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 8;
    std::uint32_t info = 40;
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;
};

// Writes v little-endian over n bytes; the bytes must already exist in b.
void put(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP file: headers, then `extra` (colour table or masks), then the stored pixel bytes.
// An info header size below 40 still gets the room of the 40-byte fields.
Bytes make_bmp(const Header& h, const Bytes& extra, const Bytes& pixels) {
    // Fields sit at the BMP header offsets: file size at 2, pixel offset at 10, info size at 14,
    // width 18, height 22, planes 26, bit count 28, compression 30, colours used 46.
    Bytes b(14 + std::max<std::uint32_t>(h.info, 40));
    b[0] = 'B';
    b[1] = 'M';
    const auto offset = static_cast<std::uint32_t>(b.size() + extra.size());
    put(b, 2, static_cast<std::uint32_t>(offset + pixels.size()), 4);
    put(b, 10, offset, 4);
    put(b, 14, h.info, 4);
    put(b, 18, static_cast<std::uint32_t>(h.width), 4);
    put(b, 22, static_cast<std::uint32_t>(h.height), 4);
    put(b, 26, 1, 2);
    put(b, 28, h.bits, 2);
    put(b, 30, h.compression, 4);
    put(b, 46, h.colours, 4);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

struct Result {
    ImageStatus status;
    std::uint32_t skip;
    std::uint32_t len;
    PixelMode pixel_mode;
    Picture picture;
    Bytes payload;
};

// Runs the two stages on a buffer that holds exactly the file, so that any access past it
// shows under the address sanitizer.
Result run(Bytes file, PixelMode pixel_mode, std::uint32_t raw32 = 0, std::uint32_t rgb332 = 0) {
    ImageBuffer buf{file.data(), file.size(), file.size()};
    RunSettings s;
    s.pixel_mode = pixel_mode;
    s.raw32_mode = raw32 != 0;
    s.rgb332 = rgb332 != 0;
    // The skip and the window start at 0x77 and 0x1234 so a refusal, or a raw run, shows as values
    // left exactly as set.
    s.skip = 0x77;
    const RunSettings asked = s;
    ImageResult image;
    image.offset = 0x77;
    image.len = 0x1234;
    image.pixel_mode = pixel_mode;
    ImageStatus status = read_bmp_geometry(s, buf, image);
    // Conversion runs only on geometry that was accepted, since it rewrites the bytes the geometry
    // describes.
    if (status == ImageStatus::ok) status = convert_pixels(s, buf, image);
    // The stages leave the settings as the command line gave them.
    EXPECT_EQ(s.skip, asked.skip);
    EXPECT_EQ(s.pixel_mode, asked.pixel_mode);
    Result r{status, image.offset, image.len, image.pixel_mode, image.picture, {}};
    // A raw run without -B32 keeps the 0x77/0x1234 window, which does not lie inside the file, so
    // nothing is copied.
    if (status == ImageStatus::ok && (pixel_mode != PixelMode::raw || raw32 != 0)) {
        r.payload.assign(file.begin() + image.offset, file.begin() + image.offset + image.len);
    }
    return r;
}

TEST(BmpGeometry, NothingToDoForARawRun) {
    Bytes file{1, 2, 3};
    const Result r = run(file, PixelMode::raw);
    EXPECT_EQ(r.status, ImageStatus::ok);
    EXPECT_EQ(r.skip, 0x77u);
    EXPECT_EQ(r.len, 0x1234u);
}

// A 3-byte row is stored padded to 4, so the pixels start after 14 + 40 header bytes and two
// 4-byte table entries, at 62.
TEST(BmpGeometry, PaddedRowsComeOutUnpaddedAndTopDown) {
    // 3 x 2, 8-bit: each stored row carries one byte of padding; the bottom row comes first.
    const Bytes pixels{4, 5, 6, 0xEE, 1, 2, 3, 0xEE};
    Header h{3, 2, 8, 40, 0, 2};
    const Bytes table(8, 0);
    Result r = run(make_bmp(h, table, pixels), PixelMode::automatic);
    ASSERT_EQ(r.status, ImageStatus::ok);
    EXPECT_EQ(r.pixel_mode, PixelMode::bits8);
    EXPECT_EQ(r.skip, 14u + 40u + 8u);
    EXPECT_EQ(r.payload, (Bytes{1, 2, 3, 4, 5, 6}));
    // The same rows stored top-down are already in order.
    h.height = -2;
    r = run(make_bmp(h, table, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}), PixelMode::automatic);
    ASSERT_EQ(r.status, ImageStatus::ok);
    EXPECT_EQ(r.picture.row_order, RowOrder::top_down);
    EXPECT_EQ(r.picture.height, 2);
    EXPECT_EQ(r.payload, (Bytes{1, 2, 3, 4, 5, 6}));
}

// Rows are stored bottom first: 0x45 0x60 holds 4 5 6, 0x12 0x30 holds 1 2 3. Output pairs pixels
// 1..6 top-down with the first of each pair in the low nibble: 0x21 0x43 0x65. In the odd case,
// pixels 1 2 3 give 0x21 0x03.
TEST(BmpGeometry, FourBitImageGivesTheSameBytesAsModeFourOnEightBits) {
    // Picture: top row 1 2 3, bottom row 4 5 6.
    const Bytes four_bit{0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0};
    const Result r4 =
        run(make_bmp({3, 2, 4, 40, 0, 16}, Bytes(64, 0), four_bit), PixelMode::automatic);
    ASSERT_EQ(r4.status, ImageStatus::ok);
    EXPECT_EQ(r4.pixel_mode, PixelMode::bits4);
    EXPECT_EQ(r4.payload, (Bytes{0x21, 0x43, 0x65}));
    const Bytes eight_bit{4, 5, 6, 0, 1, 2, 3, 0};
    const Result r8 =
        run(make_bmp({3, 2, 8, 40, 0, 16}, Bytes(64, 0), eight_bit), PixelMode::bits4);
    ASSERT_EQ(r8.status, ImageStatus::ok);
    EXPECT_EQ(r8.payload, r4.payload);
    // An odd pixel count keeps its last pixel, paired with 0.
    const Result odd =
        run(make_bmp({3, 1, 4, 40, 0, 16}, Bytes(64, 0), {0x12, 0x30, 0, 0}), PixelMode::automatic);
    ASSERT_EQ(odd.status, ImageStatus::ok);
    EXPECT_EQ(odd.payload, (Bytes{0x21, 0x03}));
}

// The picture tells the conversions where the stored rows lie and how the mode reads them.
TEST(BmpGeometry, PictureDescribesTheStoredRowsAsTheModeReadsThem) {
    struct Case {
        const char* what;
        Header header;
        std::size_t table_bytes;
        PixelMode pixel_mode;
        RowOrder order;
        bool nibbles;
        std::uint32_t stride;
    };
    // Strides are stored bytes rounded up to 4. At 3 pixels of 8 bits that is 4. For 9 4-bit
    // pixels stored as pairs, 5 bytes become 8. Under -b4 the expected 12 is 9 rounded up. Under
    // -b24 on 32 bits, 5 x 3 = 15 becomes 16. Height is 2 even for the top-down header.
    const Case cases[] = {
        {"8-bit, automatic",
         {3, 2, 8, 40, 0, 2},
         8,
         PixelMode::automatic,
         RowOrder::bottom_up,
         false,
         4},
        {"8-bit, top-down",
         {3, -2, 8, 40, 0, 2},
         8,
         PixelMode::automatic,
         RowOrder::top_down,
         false,
         4},
        {"4-bit, automatic: pairs",
         {9, 2, 4, 40, 0, 16},
         64,
         PixelMode::automatic,
         RowOrder::bottom_up,
         true,
         8},
        {"4-bit read by -b4: bytes",
         {9, 2, 4, 40, 0, 16},
         64,
         PixelMode::bits4,
         RowOrder::bottom_up,
         false,
         12},
        {"32-bit read by -b24",
         {5, 2, 32, 124, 0, 0},
         0,
         PixelMode::bits24,
         RowOrder::bottom_up,
         false,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 200 pixel bytes cover the longest case's two rows.
        Bytes file = make_bmp(c.header, Bytes(c.table_bytes, 7), Bytes(200, 1));
        ImageBuffer buf{file.data(), file.size(), file.size()};
        RunSettings s;
        s.pixel_mode = c.pixel_mode;
        ImageResult image;
        ASSERT_EQ(read_bmp_geometry(s, buf, image), ImageStatus::ok);
        const Picture& picture = image.picture;
        EXPECT_EQ(picture.width, c.header.width);
        EXPECT_EQ(picture.height, 2);
        EXPECT_EQ(picture.row_order, c.order);
        EXPECT_EQ(picture.bits_per_pixel, c.header.bits);
        EXPECT_EQ(picture.nibble_pixels, c.nibbles);
        EXPECT_EQ(picture.pixel_offset,
                  14 + std::max<std::uint32_t>(c.header.info, 40) + c.table_bytes);
        EXPECT_EQ(picture.pixel_offset, image.offset);
        EXPECT_EQ(picture.row_stride, c.stride);
    }
}

// Compression 3 at 16 bits takes 12 bytes of masks, and the pixels come back untouched.
TEST(BmpGeometry, OtherBitCountsPassThroughAsStored) {
    const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 2 at 16 bits
    const Result r =
        run(make_bmp({2, 2, 16, 40, 3, 0}, Bytes(12, 0), pixels), PixelMode::automatic);
    ASSERT_EQ(r.status, ImageStatus::ok);
    EXPECT_EQ(r.pixel_mode, PixelMode::stored);
    EXPECT_EQ(r.payload, pixels);
}

TEST(BmpGeometry, RawThirtyTwoWithAPixelModeStaysInsideTheArea) {
    // -b8 -B32 on a 1 x 2 32-bit image: the index rows (1 byte) and then the 4-byte rows are
    // reordered across the 8 bytes.
    const Result r =
        run(make_bmp({1, 2, 32, 40, 0, 0}, {}, {1, 2, 3, 4, 5, 6, 7, 8}), PixelMode::bits8, 32);
    ASSERT_EQ(r.status, ImageStatus::ok);
    // Eight bytes come out of eight stored, so the two reorderings stay inside the pixel area.
    EXPECT_EQ(r.payload, (Bytes{5, 6, 7, 8, 2, 1, 3, 4}));
}

TEST(BmpGeometry, BitFieldsOnlyInBlueGreenRedOrder) {
    auto masks = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        Bytes m(12);
        put(m, 0, r, 4);
        put(m, 4, g, 4);
        put(m, 8, b, 4);
        return m;
    };
    // Stored little-endian this is 0x00FF0000, red under the first masks, and comes out as 0xF800
    // low byte first. Swapping the red and blue masks is refused.
    const Bytes pixel{0, 0, 0xFF, 0};  // red
    Result r = run(make_bmp({1, 1, 32, 40, 3, 0}, masks(0xFF0000, 0xFF00, 0xFF), pixel),
                   PixelMode::automatic);
    ASSERT_EQ(r.status, ImageStatus::ok);
    EXPECT_EQ(r.payload, (Bytes{0x00, 0xF8}));
    r = run(make_bmp({1, 1, 32, 40, 3, 0}, masks(0xFF, 0xFF00, 0xFF0000), pixel),
            PixelMode::automatic);
    EXPECT_EQ(r.status, ImageStatus::unsupported);
}

TEST(BmpGeometry, RefusalsLeaveTheWindowAlone) {
    const Bytes row4{1, 2, 3, 4};
    Bytes short_file = make_bmp({}, {}, row4);
    // 53 bytes is one short of the 14 + 40 bytes of headers.
    short_file.resize(53);
    Bytes bad_signature = make_bmp({}, {}, row4);
    bad_signature[1] = 'A';
    Bytes offset_past_end = make_bmp({}, {}, row4);
    put(offset_past_end, 10, 0x10000, 4);
    // Two 4-pixel 8-bit rows need 8 bytes; only 7 are given.
    Bytes one_byte_short = make_bmp({4, 2, 8, 40, 0, 0}, {}, Bytes(7, 1));
    struct Case {
        const char* name;
        Bytes file;
        PixelMode pixel_mode;
        std::uint32_t raw32;
        ImageStatus expected;
    };
    using Is = ImageStatus;
    // Widths and heights must be 1 to 65535 in size; a negative height only flips row order. A
    // mode that reads wider pixels than stored, such as 4 pixels at 3 bytes against 4 bytes
    // present, counts as truncated. So does 16 bits at 3 wide, with rows of 6 bytes padded to 8.
    const Case cases[] = {
        {"53 bytes", short_file, PixelMode::automatic, 0, Is::wrong_format},
        {"signature", bad_signature, PixelMode::automatic, 0, Is::wrong_format},
        {"signature with -B32 alone", bad_signature, PixelMode::raw, 32, Is::wrong_format},
        {"OS/2 header", make_bmp({1, 1, 8, 12, 0, 0}, {}, Bytes(32, 0)), PixelMode::automatic, 0,
         Is::unsupported},
        {"64-byte header", make_bmp({1, 1, 8, 64, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"RLE8", make_bmp({1, 1, 8, 40, 1, 0}, {}, row4), PixelMode::automatic, 0, Is::unsupported},
        {"RLE4", make_bmp({1, 1, 4, 40, 2, 0}, {}, row4), PixelMode::automatic, 0, Is::unsupported},
        {"PNG inside", make_bmp({1, 1, 0, 40, 5, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"bit fields at 24 bits", make_bmp({1, 1, 24, 40, 3, 0}, Bytes(12, 0), row4),
         PixelMode::automatic, 0, Is::unsupported},
        {"width 0", make_bmp({0, 1, 8, 40, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"width 65536", make_bmp({65536, 1, 8, 40, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"width negative", make_bmp({-1, 1, 8, 40, 0, 0}, {}, row4), PixelMode::bits8, 0,
         Is::unsupported},
        {"height 0", make_bmp({1, 0, 8, 40, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"height 65536", make_bmp({1, 65536, 8, 40, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"height -65536", make_bmp({1, -65536, 8, 40, 0, 0}, {}, row4), PixelMode::automatic, 0,
         Is::unsupported},
        {"height most negative", make_bmp({1, INT32_MIN, 8, 40, 0, 0}, {}, row4),
         PixelMode::automatic, 0, Is::unsupported},
        {"pixel offset past the end", offset_past_end, PixelMode::automatic, 0, Is::truncated},
        {"one byte short", one_byte_short, PixelMode::automatic, 0, Is::truncated},
        {"-b24 on 8 bits", make_bmp({4, 1, 8, 40, 0, 0}, {}, row4), PixelMode::bits24, 0,
         Is::truncated},
        {"-b32 on 8 bits", make_bmp({4, 1, 8, 40, 0, 0}, {}, row4), PixelMode::bits32, 0,
         Is::truncated},
        {"-b8 -B32 on 8 bits", make_bmp({4, 1, 8, 40, 0, 0}, {}, row4), PixelMode::bits8, 32,
         Is::truncated},
        {"-b4 -B32 on 8 bits", make_bmp({4, 1, 8, 40, 0, 0}, {}, row4), PixelMode::bits4, 32,
         Is::truncated},
        {"16 bits, rows too short", make_bmp({3, 1, 16, 40, 0, 0}, {}, Bytes(6, 1)),
         PixelMode::automatic, 0, Is::truncated},
    };
    for (const Case& c : cases) {
        const Result r = run(c.file, c.pixel_mode, c.raw32);
        EXPECT_EQ(r.status, c.expected) << c.name;
        // Every refusal, whatever its kind, leaves the window at the values run set.
        EXPECT_EQ(r.skip, 0x77u) << c.name;
        EXPECT_EQ(r.len, 0x1234u) << c.name;
    }
    // The exact fit of the one-byte-short case is accepted.
    EXPECT_EQ(run(make_bmp({4, 2, 8, 40, 0, 0}, {}, Bytes(8, 1)), PixelMode::automatic).status,
              ImageStatus::ok);
}

TEST(ColourTable, EntriesAfterTheInfoHeaderUpToTheColourCount) {
    // A 124-byte header with room for four entries before the pixels, of which the header
    // counts two: the table starts at 138, and the entries past the count read as 0.
    const Bytes table{1, 2, 3, 0, 4, 5, 6, 0, 7, 7, 7, 7, 8, 8, 8, 8};
    // The table starts at 14 + 124 = 138, and its 16 bytes leave room for four entries before the
    // pixels.
    Bytes file = make_bmp({4, 1, 8, 124, 0, 2}, table, {0, 1, 1, 0});
    ImageBuffer buf{file.data(), file.size(), file.size()};
    RunSettings s;
    s.pixel_mode = PixelMode::automatic;
    ImageResult image;
    const Picture& picture = image.picture;
    ASSERT_EQ(read_bmp_geometry(s, buf, image), ImageStatus::ok);
    // Two entries from offset 138.
    Bytes expected(1024, 0);
    std::copy(table.begin(), table.begin() + 8, expected.begin());
    // colour_table holds 256 four-byte entries, 1024 bytes; with a count of 2, entries 3 and 4
    // read as 0.
    EXPECT_EQ(Bytes(picture.colour_table, picture.colour_table + 1024), expected);

    // A colour count of 0 (all 256) or one larger than the space before the pixels is cut to
    // what fits there.
    std::copy(table.begin(), table.end(), expected.begin());
    for (const std::uint32_t count : {0u, 200u}) {
        // buf points at file's bytes, so rewriting the count here is seen by the next read without
        // rebuilding the buffer.
        put(file, 46, count, 4);
        ASSERT_EQ(read_bmp_geometry(s, buf, image), ImageStatus::ok);
        // Four entries: the rest of the table is 0.
        EXPECT_EQ(Bytes(picture.colour_table, picture.colour_table + 1024), expected) << count;
    }
}

}  // namespace
}  // namespace pixport
