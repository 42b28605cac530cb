/*
 * Tests the frame stage. parse_frames_value reads the --frames value. cut_frames rewrites a sprite
 * sheet in place as a stack of frames, one below the next. sheet_position maps a pixel of that
 * stack back to the sheet. Sheet sets up a buffer and an ImageResult as a reader would leave them.
 * The cases cover reading order, each pixel layout, refusals that must change nothing, dropping
 * fully transparent frames at the end, and correcting the reader's transparent-pixel count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frames/frames.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --frames's value as written, and the frame size it gives (0x0: refused).
struct ValueCase {
    const char* text;
    std::uint32_t width;
    std::uint32_t height;
};

// Sides are decimal from 1 to 65535. "032x8" shows a leading zero is allowed, "16X8" that the
// separator may be upper case, and "0x10x10" that nothing is read as hexadecimal. 65536 is one
// past the largest side.
TEST(FramesValue, ReadsDecimalSidesFromOneAndRefusesTheRestByTheirText) {
    const ValueCase cases[] = {
        {"16x16", 16, 16}, {"16X8", 16, 8},   {"1x1", 1, 1},      {"65535x2", 65535, 2},
        {"032x8", 32, 8},  {"0x16", 0, 0},    {"16x0", 0, 0},     {"16", 0, 0},
        {"x16", 0, 0},     {"16x", 0, 0},     {"16x16x", 0, 0},   {"-1x2", 0, 0},
        {"1 6x16", 0, 0},  {"65536x1", 0, 0}, {"999999x1", 0, 0}, {"16*16", 0, 0},
        {"0x10x10", 0, 0},
    };
    for (const ValueCase& c : cases) {
        // Both start at 7, so a refusal that writes the width is seen.
        std::uint32_t w = 7;
        std::uint32_t h = 7;
        const Failure f = parse_frames_value(c.text, w, h);
        if (c.width == 0) {
            EXPECT_EQ(f.kind, FailureKind::frames_value) << c.text;
            // A refusal carries the text exactly as given, for the message.
            EXPECT_EQ(f.name, c.text);
            EXPECT_EQ(w, 7u) << c.text;  // nothing set by a refused value
        } else {
            EXPECT_FALSE(f.failed()) << c.text;
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        }
    }
}

// A sheet in a buffer of exactly its offset and bytes, as a reader leaves it: pixels from
// `offset`, rows top-down without padding.
struct Sheet {
    Bytes memory;
    ImageBuffer buf;
    ImageResult image;

    // memory holds offset filler bytes of 0xEE and then the pixels. The test at 187 uses the
    // filler to check that nothing in front of the pixels is written; len starts as the full pixel
    // count.
    Sheet(PixelLayout layout, PixelMode mode, std::int32_t w, std::int32_t h, const Bytes& pixels,
          std::uint32_t offset = 0)
        : memory(offset + pixels.size(), 0xEE) {
        std::copy(pixels.begin(), pixels.end(), memory.begin() + offset);
        buf.data = memory.data();
        buf.capacity = memory.size();
        buf.loaded = memory.size();
        image.offset = offset;
        image.len = static_cast<std::uint32_t>(pixels.size());
        image.layout = layout;
        image.pixel_mode = mode;
        image.picture.width = w;
        image.picture.height = h;
        image.picture.pixel_offset = offset;
        image.picture.row_order = RowOrder::top_down;
    }
    // Reads len bytes from offset, so after frames are left out it returns only the kept ones.
    Bytes payload() const {
        return Bytes(memory.begin() + image.offset, memory.begin() + image.offset + image.len);
    }
};

// Only the frame size is set; a default RunSettings, as at 415, stands for a run without --frames.
RunSettings frames_of(std::uint32_t w, std::uint32_t h) {
    RunSettings s;
    s.frame_width = w;
    s.frame_height = h;
    return s;
}

TEST(CutFrames, IndicesOfAGridComeOutFrameAfterFrameInReadingOrder) {
    // A 6x4 sheet of 3x2 frames, 2 columns and 2 rows; each pixel is 16 x frame + 3 x y + x.
    Bytes pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Example: x=4, y=1 is frame 2*0 + 1 = 1 and gets 16 + 3 + 1 = 20, so each frame's six
            // pixels read 16f+0 through 16f+5 in row order.
            const int frame = 2 * (y / 2) + x / 3;
            pixels.push_back(static_cast<std::uint8_t>(16 * frame + 3 * (y % 2) + x % 3));
        }
    }
    // Offset 5 checks that the cut works relative to image.offset rather than the buffer's start.
    for (const std::uint32_t offset : {0u, 5u}) {
        Sheet sheet(PixelLayout::indices8, PixelMode::bits8, 6, 4, pixels, offset);
        ASSERT_FALSE(cut_frames(frames_of(3, 2), sheet.buf, sheet.image).failed());
        Bytes want;
        for (int f = 0; f < 4; ++f) {
            for (int i = 0; i < 6; ++i) want.push_back(static_cast<std::uint8_t>(16 * f + i));
        }
        EXPECT_EQ(sheet.payload(), want);
        EXPECT_EQ(sheet.image.picture.width, 3);
        // Four 3x2 frames stacked give a 3-wide, 8-high picture with unpadded 3-byte rows.
        EXPECT_EQ(sheet.image.picture.height, 8);
        EXPECT_EQ(sheet.image.picture.row_stride, 3u);
        const SheetFrames& frames = sheet.image.frames;
        EXPECT_EQ(frames.count, 4u);
        EXPECT_EQ(frames.left_out, 0u);
        EXPECT_EQ(frames.sheet_width, 6);
        EXPECT_EQ(frames.sheet_height, 4);
        // The bytes in front of the sheet are not touched.
        EXPECT_EQ(Bytes(sheet.memory.begin(), sheet.memory.begin() + offset), Bytes(offset, 0xEE));
    }
}

// Layouts of more than one byte a pixel, and 4-bit pairs, move whole pixels.
struct LayoutCase {
    const char* what;
    PixelLayout layout;
    PixelMode mode;
    unsigned colour_bytes;
    std::int32_t sheet_w, sheet_h, frame_w, frame_h;
    Bytes pixels;
    Bytes want;
};

// In the rgb565 case the 3x2 sheet has pixels (1,2)(3,4)(5,6) over (7,8)(9,10)(11,12), so 1x2
// frame 0 is (1,2),(7,8). In the 4-bit case frame 0 takes the first byte of each row: 0x21, 0x65.
// Sheets of one-row frames, or a single column of frames, are already in stack order and come out
// unchanged.
TEST(CutFrames, MovesWholePixelsOfEveryLayout) {
    const LayoutCase cases[] = {
        {"rgb565, one row of three 1x2 frames",
         PixelLayout::rgb565,
         PixelMode::bits24,
         0,
         3,
         2,
         1,
         2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12}},
        {"4-bit pairs, two 2x2 frames",
         PixelLayout::nibbles,
         PixelMode::bits4,
         0,
         4,
         2,
         2,
         2,
         {0x21, 0x43, 0x65, 0x87},
         {0x21, 0x65, 0x43, 0x87}},
        {"colour pixels for the colour stage",
         PixelLayout::colour,
         PixelMode::bits8,
         3,
         2,
         1,
         1,
         1,
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
        {"32-bit pixels, one column of two frames",
         PixelLayout::bgra32,
         PixelMode::raw,
         0,
         1,
         2,
         1,
         1,
         {1, 2, 3, 200, 5, 6, 7, 200},
         {1, 2, 3, 200, 5, 6, 7, 200}},
        {"rgb332, 2x1 frames of a 4x2 sheet",
         PixelLayout::rgb332,
         PixelMode::bits8,
         0,
         4,
         2,
         2,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgb332, 1x2 frames of a 2x2 sheet",
         PixelLayout::rgb332,
         PixelMode::bits8,
         0,
         2,
         2,
         1,
         2,
         {1, 2, 3, 4},
         {1, 3, 2, 4}},
    };
    for (const LayoutCase& c : cases) {
        Sheet sheet(c.layout, c.mode, c.sheet_w, c.sheet_h, c.pixels);
        // Only the colour layout uses this; 0 leaves it at the pixel layout's own size.
        sheet.image.picture.colour_bytes = c.colour_bytes;
        const Failure f = cut_frames(
            frames_of(static_cast<std::uint32_t>(c.frame_w), static_cast<std::uint32_t>(c.frame_h)),
            sheet.buf, sheet.image);
        ASSERT_FALSE(f.failed()) << c.what;
        EXPECT_EQ(sheet.payload(), c.want) << c.what;
        // None of these sheets has a transparent frame at the end, so every frame is kept.
        EXPECT_EQ(sheet.image.frames.count,
                  static_cast<std::uint32_t>(c.sheet_w / c.frame_w * (c.sheet_h / c.frame_h)))
            << c.what;
    }
}

// Refusals leave the sheet as it was.
struct RefusalCase {
    const char* what;
    PixelLayout layout;
    PixelMode mode;
    std::int32_t sheet_w, sheet_h;
    std::uint32_t frame_w, frame_h;
    std::uint32_t len;  // the reader's payload length
    FailureKind kind;
    std::int64_t numbers[4];
};

// Failure numbers are sheet then frame sizes for a non-multiple, and frame then sheet sizes for a
// frame too large. An odd 4-bit width gives the frame size followed by zeros. Entries not written
// in a case's numbers are zero-initialised, so {} expects four zeros.
TEST(CutFrames, RefusesWhatCannotBeCutAndChangesNothing) {
    const RefusalCase cases[] = {
        {"width no multiple",
         PixelLayout::indices8,
         PixelMode::bits8,
         10,
         4,
         4,
         2,
         40,
         FailureKind::sheet_not_multiple,
         {10, 4, 4, 2}},
        {"height no multiple",
         PixelLayout::indices8,
         PixelMode::bits8,
         8,
         5,
         4,
         2,
         40,
         FailureKind::sheet_not_multiple,
         {8, 5, 4, 2}},
        {"frame wider than the picture",
         PixelLayout::indices8,
         PixelMode::bits8,
         8,
         4,
         9,
         1,
         32,
         FailureKind::frame_larger_than_picture,
         {9, 1, 8, 4}},
        {"frame taller than the picture",
         PixelLayout::indices8,
         PixelMode::bits8,
         8,
         4,
         8,
         5,
         32,
         FailureKind::frame_larger_than_picture,
         {8, 5, 8, 4}},
        {"odd width in 4 bits",
         PixelLayout::nibbles,
         PixelMode::bits4,
         6,
         2,
         3,
         2,
         6,
         FailureKind::frames_odd_width_b4,
         {3, 2, 0, 0}},
        {"odd width in 4 bits read one a byte",
         PixelLayout::indices8,
         PixelMode::bits4,
         6,
         2,
         3,
         2,
         12,
         FailureKind::frames_odd_width_b4,
         {3, 2, 0, 0}},
        {"pixels as stored",
         PixelLayout::stored,
         PixelMode::automatic,
         8,
         4,
         4,
         2,
         32,
         FailureKind::frames_of_stored_pixels,
         {}},
        {"payload not the sheet's pixels",
         PixelLayout::indices8,
         PixelMode::bits8,
         8,
         4,
         4,
         2,
         30,
         FailureKind::frames_of_stored_pixels,
         {}},
    };
    for (const RefusalCase& c : cases) {
        Bytes pixels(c.len);
        // Each byte differs from the others, so any byte moved by a refused cut shows in the
        // comparison below.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
        Sheet sheet(c.layout, c.mode, c.sheet_w, c.sheet_h, pixels);
        const Failure f = cut_frames(frames_of(c.frame_w, c.frame_h), sheet.buf, sheet.image);
        EXPECT_EQ(f.kind, c.kind) << c.what;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.numbers[i], c.numbers[i]) << c.what << " " << i;
        EXPECT_EQ(sheet.payload(), pixels) << c.what;
        EXPECT_EQ(sheet.image.picture.width, c.sheet_w) << c.what;
        EXPECT_EQ(sheet.image.frames.count, 0u) << c.what;
    }
}

TEST(CutFrames, WithoutFramesNothingHappens) {
    Sheet sheet(PixelLayout::indices8, PixelMode::bits8, 2, 2, {1, 2, 3, 4});
    EXPECT_FALSE(cut_frames(RunSettings{}, sheet.buf, sheet.image).failed());
    EXPECT_EQ(sheet.payload(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(sheet.image.frames.count, 0u);
}

// Trailing frames the device shows nothing of are left out; frames are 1x2 in a 4x2 sheet.
struct TrailingCase {
    const char* what;
    PixelLayout layout;
    unsigned colour_bytes;
    std::int32_t transparent;  // --transparent; -1 without
    int transparent_entry;     // an entry the file marks transparent; -1: none
    Bytes pixels;              // the sheet, 4x2
    std::uint32_t kept;
};

// A 4x2 sheet cut into 1x2 frames gives four columns, frame i being pixels[i] and pixels[4+i]. In
// the first case frame 0 is (1,2) and frames 1 to 3 are (9,9), all of entry 9, so one frame is
// kept. Only a run of transparent frames at the end goes, and one frame always stays. The
// --transparent index counts only when the file marks no entry transparent. In the rgb332 case
// only the last frame, 0xE3 twice, matches, leaving 3.
TEST(CutFrames, LeavesOutFullyTransparentFramesAtTheEndOnly) {
    const TrailingCase cases[] = {
        {"indices: the file's transparent entry",
         PixelLayout::indices8,
         0,
         -1,
         9,
         {1, 9, 9, 9, 2, 9, 9, 9},
         1},
        {"indices: a transparent frame before an opaque one stays",
         PixelLayout::indices8,
         0,
         -1,
         9,
         {9, 2, 9, 9, 9, 3, 9, 9},
         2},
        {"indices: half transparent frames stay",
         PixelLayout::indices8,
         0,
         -1,
         9,
         {1, 2, 3, 9, 1, 2, 3, 4},
         4},
        {"indices without transparent entries: the --transparent index",
         PixelLayout::indices8,
         0,
         9,
         -1,
         {1, 2, 9, 9, 1, 2, 9, 9},
         2},
        {"indices with transparent entries: not the --transparent index",
         PixelLayout::indices8,
         0,
         9,
         5,
         {1, 2, 9, 9, 1, 2, 9, 9},
         4},
        {"indices without any transparency",
         PixelLayout::indices8,
         0,
         -1,
         -1,
         {0, 0, 0, 0, 0, 0, 0, 0},
         4},
        {"every frame transparent: the first stays",
         PixelLayout::indices8,
         0,
         -1,
         9,
         {9, 9, 9, 9, 9, 9, 9, 9},
         1},
        {"rgb332: the --transparent value",
         PixelLayout::rgb332,
         0,
         0xE3,
         -1,
         {1, 2, 3, 0xE3, 1, 2, 3, 0xE3},
         3},
        {"rgb332 without --transparent",
         PixelLayout::rgb332,
         0,
         -1,
         -1,
         {1, 2, 3, 0xE3, 1, 2, 3, 0xE3},
         4},
    };
    for (const TrailingCase& c : cases) {
        Sheet sheet(c.layout, PixelMode::bits8, 4, 2, c.pixels);
        // transparent_entry is indexed by palette entry; -1 leaves every entry opaque.
        if (c.transparent_entry >= 0)
            sheet.image.picture.transparent_entry[c.transparent_entry] = true;
        RunSettings s = frames_of(1, 2);
        s.transparent = c.transparent;
        ASSERT_FALSE(cut_frames(s, sheet.buf, sheet.image).failed()) << c.what;
        EXPECT_EQ(sheet.image.frames.count, c.kept) << c.what;
        EXPECT_EQ(sheet.image.frames.left_out, 4 - c.kept) << c.what;
        // Each frame is two 1-byte pixels, so length and height are both twice the frames kept.
        EXPECT_EQ(sheet.image.len, 2 * c.kept) << c.what;
        EXPECT_EQ(sheet.image.picture.height, static_cast<std::int32_t>(2 * c.kept)) << c.what;
    }
}

TEST(CutFrames, AlphaAndTheRgb565KeyMarkTransparentFrames) {
    // Two 1x1 frames of 4-byte pixels: alpha 127 is transparent, 128 is not.
    for (const PixelLayout layout : {PixelLayout::bgra32, PixelLayout::colour}) {
        Sheet clear(layout, PixelMode::bits8, 2, 1, {1, 2, 3, 255, 4, 5, 6, 127});
        clear.image.picture.colour_bytes = 4;
        ASSERT_FALSE(cut_frames(frames_of(1, 1), clear.buf, clear.image).failed());
        EXPECT_EQ(clear.image.frames.count, 1u);
        Sheet shown(layout, PixelMode::bits8, 2, 1, {1, 2, 3, 255, 4, 5, 6, 128});
        shown.image.picture.colour_bytes = 4;
        ASSERT_FALSE(cut_frames(frames_of(1, 1), shown.buf, shown.image).failed());
        EXPECT_EQ(shown.image.frames.count, 2u);
    }
    // Colour pixels without alpha, and 32-bit pixels whose fourth byte the device does not
    // show, have no transparent pixel.
    Sheet rgb(PixelLayout::colour, PixelMode::bits8, 2, 1, {1, 2, 3, 4, 5, 6});
    rgb.image.picture.colour_bytes = 3;
    ASSERT_FALSE(cut_frames(frames_of(1, 1), rgb.buf, rgb.image).failed());
    EXPECT_EQ(rgb.image.frames.count, 2u);
    Sheet bgrx(PixelLayout::bgrx32, PixelMode::raw, 2, 1, {1, 2, 3, 0, 4, 5, 6, 0});
    ASSERT_FALSE(cut_frames(frames_of(1, 1), bgrx.buf, bgrx.image).failed());
    EXPECT_EQ(bgrx.image.frames.count, 2u);
    // RGB565 F81F little-endian: only the whole value is the key.
    RunSettings s = frames_of(1, 1);
    s.transparent = 0xF81F;
    // The three pixels are 0x0001, 0xF81F, 0xF81F read low byte first; the last two frames match
    // the key and go, leaving one.
    Sheet key(PixelLayout::rgb565, PixelMode::bits24, 3, 1, {1, 0, 0x1F, 0xF8, 0x1F, 0xF8});
    ASSERT_FALSE(cut_frames(s, key.buf, key.image).failed());
    EXPECT_EQ(key.image.frames.count, 1u);
    Sheet swapped(PixelLayout::rgb565, PixelMode::bits24, 2, 1, {1, 0, 0xF8, 0x1F});
    ASSERT_FALSE(cut_frames(s, swapped.buf, swapped.image).failed());
    EXPECT_EQ(swapped.image.frames.count, 2u);
}

TEST(CutFrames, FourBitFramesLeftOutByBothNibbles) {
    // Two 2x1 frames of 4-bit pairs, entry 3 transparent: 0x33 is clear, 0x13 and 0x31 are not.
    for (const auto& [last, kept] : {std::pair{0x33, 1u}, {0x13, 2u}, {0x31, 2u}}) {
        Sheet sheet(PixelLayout::nibbles, PixelMode::bits4, 4, 1,
                    {0x12, static_cast<std::uint8_t>(last)});
        // Each 2x1 frame is a single byte of two pixels, so len equals the frames kept.
        sheet.image.picture.transparent_entry[3] = true;
        ASSERT_FALSE(cut_frames(frames_of(2, 1), sheet.buf, sheet.image).failed());
        EXPECT_EQ(sheet.image.frames.count, kept) << last;
        EXPECT_EQ(sheet.image.len, kept) << last;
    }
}

TEST(CutFrames, TheTransparentPixelsCountedLoseThoseOfTheFramesLeftOut) {
    // The reader counted 5 transparent pixels: 1 in the first frame, 4 in the two left out.
    Sheet sheet(PixelLayout::indices8, PixelMode::bits8, 3, 2, {1, 9, 9, 9, 9, 9});
    sheet.image.picture.transparent_entry[9] = true;
    sheet.image.picture.transparent_pixels = 5;
    ASSERT_FALSE(cut_frames(frames_of(1, 2), sheet.buf, sheet.image).failed());
    EXPECT_EQ(sheet.image.frames.left_out, 2u);
    EXPECT_EQ(sheet.image.picture.transparent_pixels, 1u);
}

// Stack row y lies in frame y / 2. That frame sits at column frame % 3 and row frame / 3 of the
// sheet. Example: (1,5) is row 1 of frame 2, column 2, row 0, giving x = 1 + 2*3 = 7 and y = 1.
// Likewise (2,11) is frame 5, giving (8,3).
TEST(SheetPosition, APixelOfTheStackIsFoundInTheSheet) {
    // A 9x4 sheet of 3x2 frames: 3 across, 2 down.
    SheetFrames frames;
    frames.count = 6;
    frames.width = 3;
    frames.height = 2;
    frames.sheet_width = 9;
    frames.sheet_height = 4;
    const std::int64_t cases[][4] = {
        {0, 0, 0, 0}, {2, 1, 2, 1}, {0, 2, 3, 0}, {1, 5, 7, 1}, {2, 6, 2, 2}, {2, 11, 8, 3},
    };
    for (const auto& c : cases) {
        std::int64_t x = c[0];
        std::int64_t y = c[1];
        sheet_position(frames, x, y);
        EXPECT_EQ(x, c[2]) << c[0] << "," << c[1];
        EXPECT_EQ(y, c[3]) << c[0] << "," << c[1];
    }
    std::int64_t x = 5;
    std::int64_t y = 7;
    // Default frames mean no cut was made, so coordinates pass through unchanged.
    sheet_position(SheetFrames{}, x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
}

}  // namespace
}  // namespace pixport
