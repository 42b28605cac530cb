#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/gif.h"
#include "image/jpeg_header.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v, bool little) {
    if (little) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
}
void put32(Bytes& b, std::uint32_t v, bool little) {
    put16(b, little ? v & 0xFFFF : v >> 16, little);
    put16(b, little ? v >> 16 : v & 0xFFFF, little);
}

// An Exif block whose first directory holds a tag before the orientation and the orientation
// entry (tag, type, count, value) as given.
Bytes exif(bool little, unsigned type, std::uint32_t count, unsigned value) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put16(b, 42, little);
    put32(b, 8, little);
    put16(b, 2, little);
    put16(b, 0x010F, little);  // the camera's make, which is no orientation
    put16(b, 2, little);
    put32(b, 4, little);
    put32(b, 0, little);
    put16(b, 0x0112, little);
    put16(b, type, little);
    put32(b, count, little);
    put16(b, value, little);
    put16(b, 0, little);
    put32(b, 0, little);  // no next directory
    return b;
}

TEST(ExifOrientation, TheTagInEitherByteOrder) {
    for (const bool little : {true, false}) {
        for (unsigned v = 1; v <= 8; ++v) {
            EXPECT_EQ(exif_orientation(exif(little, 3, 1, v)), v) << little << v;
        }
    }
}

TEST(ExifOrientation, AnythingElseIsUpright) {
    struct Case {
        const char* what;
        Bytes block;
    };
    Bytes cut = exif(true, 3, 1, 6);
    cut.resize(cut.size() - 10);  // the orientation entry runs past the block's end
    Bytes far = exif(true, 3, 1, 6);
    far[10] = 0xF0;  // the directory's offset points past the block
    Bytes other = exif(true, 3, 1, 6);
    other[28] = 0x13;  // tag 0x0113, a neighbour of the orientation's
    Bytes magic = exif(true, 3, 1, 6);
    magic[8] = 41;
    const Case cases[] = {
        {"value 0", exif(true, 3, 1, 0)},
        {"value 9", exif(true, 3, 1, 9)},
        {"a LONG", exif(true, 4, 1, 6)},
        {"two values", exif(true, 3, 2, 6)},
        {"entry cut short", cut},
        {"directory past the end", far},
        {"another tag", other},
        {"no TIFF magic", magic},
        {"no Exif name", Bytes{'J', 'F', 'I', 'F', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.block), 1u) << c.what;
}

// A JPEG's first segments: SOI, an APP1 of `app1`, and a frame header of the given marker.
Bytes jpeg_start(const Bytes& app1, unsigned sof, unsigned precision, unsigned w, unsigned h,
                 unsigned channels) {
    Bytes b = {0xFF, 0xD8};
    if (!app1.empty()) {
        b.insert(b.end(), {0xFF, 0xE1});
        put16(b, static_cast<unsigned>(app1.size() + 2), false);
        b.insert(b.end(), app1.begin(), app1.end());
    }
    b.insert(b.end(), {0xFF, 0xFF, static_cast<std::uint8_t>(sof)});  // a fill byte first
    put16(b, 8 + 3 * channels, false);
    b.push_back(static_cast<std::uint8_t>(precision));
    put16(b, h, false);
    put16(b, w, false);
    b.push_back(static_cast<std::uint8_t>(channels));
    for (unsigned c = 0; c < channels; ++c)
        b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    return b;
}

TEST(JpegHeader, TheFrameAndTheOrientation) {
    JpegHeader h;
    std::string error;
    ASSERT_TRUE(read_jpeg_header(jpeg_start(exif(false, 3, 1, 6), 0xC2, 8, 640, 480, 3), h, error));
    EXPECT_EQ(h.width, 640u);
    EXPECT_EQ(h.height, 480u);
    EXPECT_EQ(h.components, 3u);
    EXPECT_EQ(h.precision, 8u);
    EXPECT_TRUE(h.progressive);
    EXPECT_FALSE(h.lossless);
    EXPECT_EQ(h.orientation, 6u);
    ASSERT_TRUE(read_jpeg_header(jpeg_start({}, 0xC3, 12, 65535, 65535, 4), h, error));
    EXPECT_EQ(h.orientation, 1u);
    EXPECT_EQ(h.width, 65535u);
    EXPECT_EQ(h.precision, 12u);
    EXPECT_TRUE(h.lossless);
}

TEST(JpegHeader, RefusalsSayWhatIsWrong) {
    struct Case {
        Bytes file;
        const char* error;
    };
    Bytes whole = jpeg_start({}, 0xC0, 8, 2, 2, 1);
    Bytes cut_frame(whole.begin(), whole.end() - 4);
    Bytes cut_segment = jpeg_start(Bytes(40, 'x'), 0xC0, 8, 2, 2, 1);
    cut_segment.resize(20);
    const Case cases[] = {
        {{0xFF, 0xD8}, "the file ends before its frame header"},
        {{0xFF, 0xD9, 0xFF}, "no start of image marker"},
        {{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, "the image data begins before a frame header"},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0, 0}, "the image ends before its frame header"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}, "a segment shorter than its length field"},
        {{0xFF, 0xD8, 0x00, 0xE0, 0, 2}, "a marker was expected where the bytes are other data"},
        {{0xFF, 0xD8, 0xFF, 0xFF}, "the file ends before its frame header"},
        {cut_frame, "the segment of marker 0xC0 runs past the file's end"},
        {cut_segment, "the segment of marker 0xE1 runs past the file's end"},
    };
    for (const Case& c : cases) {
        JpegHeader h;
        std::string error;
        EXPECT_FALSE(read_jpeg_header(c.file, h, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// A GIF of a 4 x 3 screen with a global palette of 2 colours, then `blocks`.
Bytes gif(const Bytes& blocks) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x80, 1, 0, 0, 0, 0, 255, 255, 255};
    // One by one: GCC 12 warns of a range insert from an empty vector once it is inlined.
    for (const std::uint8_t v : blocks) b.push_back(v);
    return b;
}

// An image descriptor at (x, y) of w x h, with `flags`, then a code size and one data block.
Bytes frame(unsigned x, unsigned y, unsigned w, unsigned h, std::uint8_t flags) {
    Bytes b = {0x2C};
    put16(b, x, true);
    put16(b, y, true);
    put16(b, w, true);
    put16(b, h, true);
    b.push_back(flags);
    if ((flags & 0x80) != 0) {
        for (unsigned i = 0; i < 3u * (2u << (flags & 7)); ++i)
            b.push_back(static_cast<std::uint8_t>(i));
    }
    b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
    return b;
}

TEST(GifLayout, TheFirstFrameItsPaletteAndTheFramesThatFollow) {
    const Bytes control = {0x21, 0xF9, 4, 0x01, 0, 0, 1, 0};  // transparent index 1
    Bytes blocks = control;
    const Bytes first = frame(1, 1, 2, 2, 0x40);
    blocks.insert(blocks.end(), first.begin(), first.end());
    const Bytes second = frame(0, 0, 4, 3, 0x81);  // a local palette of 4 colours
    blocks.insert(blocks.end(), second.begin(), second.end());
    blocks.push_back(0x3B);
    GifLayout g;
    std::string error;
    ASSERT_TRUE(read_gif_layout(gif(blocks), g, error)) << error;
    EXPECT_EQ(g.screen_width, 4u);
    EXPECT_EQ(g.screen_height, 3u);
    EXPECT_EQ(g.first.left, 1u);
    EXPECT_EQ(g.first.top, 1u);
    EXPECT_EQ(g.first.width, 2u);
    EXPECT_TRUE(g.first.interlaced);
    EXPECT_EQ(g.colours, 2u);
    EXPECT_EQ(g.rgb[1][0], 255);
    EXPECT_EQ(g.transparent, 1);
    EXPECT_EQ(g.frames, 2u);

    // The second frame's own palette is the one read when it comes first; the control block
    // before the first frame no longer applies.
    Bytes local = frame(0, 0, 4, 3, 0x81);
    local.push_back(0x3B);
    ASSERT_TRUE(read_gif_layout(gif(local), g, error));
    EXPECT_EQ(g.colours, 4u);
    EXPECT_EQ(g.rgb[1][0], 3);
    EXPECT_EQ(g.transparent, -1);
    EXPECT_EQ(g.frames, 1u);
}

TEST(GifLayout, RefusalsSayWhatIsWrong) {
    struct Case {
        Bytes file;
        const char* error;
    };
    Bytes no_palette = gif({});
    no_palette.resize(15);
    Bytes cut_local = gif(frame(0, 0, 4, 3, 0x81));
    cut_local.resize(cut_local.size() - 10);
    const Case cases[] = {
        {gif({0x3B}), "the file holds no frame"},
        {gif({}), "the file holds no frame"},
        {no_palette, "the file ends inside its global palette"},
        {gif({0x2C, 0, 0}), "the file ends inside its first frame's descriptor"},
        {cut_local, "the file ends inside its first frame's palette"},
        {gif({0x99}), "a block of unknown kind before the first frame"},
        {{'G', 'I', 'F', '8', '9', 'a', 1}, "the file ends inside its screen descriptor"},
    };
    for (const Case& c : cases) {
        GifLayout g;
        std::string error;
        EXPECT_FALSE(read_gif_layout(c.file, g, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace pixport
