/*
 * Tests for the crop-and-resize stage, the target-size arithmetic and the reading of the geometry
 * options. The helper run() places a picture at offset 0 of a buffer filled with 0xEE and calls
 * crop_and_resize() on it. Staged::pixels() then reads the result back from wherever the stage
 * left picture.pixel_offset. Table-driven cases pair each input with the exact bytes and size
 * expected, so each expected value can be worked out by hand. The last two tests call
 * target_size() and read_geometry_options() directly, with no buffer involved.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resize/resize.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture of `w` x `h` pixels of `bytes` bytes (0: one index a byte) at offset 0 of a buffer
// of exactly `capacity` bytes, and the stage run on it.
struct Staged {
    // Holds the input and, after the stage, the result; any byte still 0xEE was never written.
    Bytes buffer;
    // The picture as the stage left it: its new width, height, pixel_offset and row_stride are
    // what the tests check.
    Picture picture;
    Failure failure;

    // Reads width*height*n bytes from pixel_offset as one packed block, which is right only when
    // row_stride equals n*width; the scale test asserts that stride. A colour_bytes of 0 means one
    // index byte per pixel, so a 2x2 index result at offset 64 is buffer[64..68).
    Bytes pixels() const {
        const unsigned n = picture.colour_bytes == 0 ? 1 : picture.colour_bytes;
        const std::size_t size = std::size_t{n} * picture.width * picture.height;
        return {buffer.begin() + picture.pixel_offset,
                buffer.begin() + picture.pixel_offset + static_cast<std::ptrdiff_t>(size)};
    }
};

// The capacity is the buffer's whole size, so a test can set it to the exact byte the result
// needs; pixel data beyond the copied input stays 0xEE.
Staged run(const Geometry& g, const Bytes& pixels, int w, int h, unsigned bytes,
           std::size_t capacity = 4096) {
    Staged r;
    r.buffer.assign(capacity, 0xEE);
    std::copy(pixels.begin(), pixels.end(), r.buffer.begin());
    r.picture.width = w;
    r.picture.height = h;
    r.picture.colour_bytes = bytes;
    r.picture.row_order = RowOrder::top_down;
    r.failure = crop_and_resize(g, r.buffer, r.picture);
    return r;
}

// Sets only the size form and its target; the crop and filter keep Geometry's defaults.
Geometry sized(SizeForm form, std::uint32_t w, std::uint32_t h) {
    Geometry g;
    g.form = form;
    g.width = w;
    g.height = h;
    return g;
}

// Sets only the crop; the size form keeps its default, so the stage crops without scaling.
Geometry cropped(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    Geometry g;
    g.crop = true;
    g.crop_x = x;
    g.crop_y = y;
    g.crop_width = w;
    g.crop_height = h;
    g.crop_text = "text";
    return g;
}

// One row of the table: input pixels of w x h at `bytes` per pixel, and the bytes and size
// expected back.
struct ScaleCase {
    const char* what;
    Geometry geometry;
    Bytes in;
    int w, h;
    unsigned bytes;
    Bytes out;
    int out_w, out_h;
};

// Covers every filter and size form, on colour, colour with alpha, and indices.
TEST(CropAndResize, ScalesAsEachFilterAndFormSays) {
    Geometry nearest_3x1 = sized(SizeForm::exact, 3, 1);
    nearest_3x1.filter = ScaleFilter::nearest;
    Geometry smooth_2x1 = sized(SizeForm::exact, 2, 1);
    smooth_2x1.filter = ScaleFilter::smooth;
    Geometry smooth_4x1 = sized(SizeForm::exact, 4, 1);
    smooth_4x1.filter = ScaleFilter::smooth;
    // Worked sums: halving gives (0+1)/2 = 0.5, rounded up to 1, and (10+20)/2 = 15. For 3 to 2,
    // each output covers 1.5 inputs: (0 + 0.5*90)/1.5 = 30 and (0.5*90 + 30)/1.5 = 50. For 2 to 4,
    // 0.25*255 = 63.75 gives 64 and 0.75*255 = 191.25 gives 191. With alpha, (255+0)/2 = 127.5
    // gives alpha 128, and only the opaque pixel gives the colour.
    const ScaleCase cases[] = {
        // Grey as three equal channels keeps the arithmetic plain to read.
        {"halving averages pairs, rounding half up",
         sized(SizeForm::exact, 2, 1),
         {0, 0, 0, 1, 1, 1, 10, 10, 10, 20, 20, 20},
         4,
         1,
         3,
         {1, 1, 1, 15, 15, 15},
         2,
         1},
        {"3 to 2 counts the middle pixel half in each",
         sized(SizeForm::exact, 2, 1),
         {0, 0, 0, 90, 90, 90, 30, 30, 30},
         3,
         1,
         3,
         {30, 30, 30, 50, 50, 50},
         2,
         1},
        {"enlarging interpolates between centres and repeats the edges",
         sized(SizeForm::exact, 4, 1),
         {0, 0, 0, 255, 255, 255},
         2,
         1,
         3,
         {0, 0, 0, 64, 64, 64, 191, 191, 191, 255, 255, 255},
         4,
         1},
        {"1x1 grows to a flat area",
         sized(SizeForm::exact, 3, 2),
         {7, 8, 9},
         1,
         1,
         3,
         {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9},
         3,
         2},
        {"shrinking one way and growing the other",
         sized(SizeForm::exact, 1, 2),
         {10, 10, 10, 30, 30, 30},
         2,
         1,
         3,
         {20, 20, 20, 20, 20, 20},
         1,
         2},
        {"a transparent pixel's colour does not bleed into the average",
         sized(SizeForm::exact, 1, 1),
         {255, 0, 0, 255, 0, 255, 0, 0},
         2,
         1,
         4,
         {255, 0, 0, 128},
         1,
         1},
        {"all transparent: colour 0, alpha 0",
         sized(SizeForm::exact, 1, 1),
         {9, 9, 9, 0, 200, 200, 200, 0},
         2,
         1,
         4,
         {0, 0, 0, 0},
         1,
         1},
        {"alpha edge on enlarging keeps the opaque colour",
         sized(SizeForm::exact, 4, 1),
         {0, 0, 255, 255, 255, 255, 255, 0},
         2,
         1,
         4,
         {0, 0, 255, 255, 0, 0, 255, 191, 0, 0, 255, 64, 0, 0, 0, 0},
         4,
         1},
        {"indices are never averaged: nearest neighbour",
         sized(SizeForm::exact, 2, 1),
         {1, 2, 3, 4},
         4,
         1,
         0,
         {2, 4},
         2,
         1},
        {"indices grow by repeating",
         sized(SizeForm::exact, 4, 2),
         {5, 6},
         2,
         1,
         0,
         {5, 5, 6, 6, 5, 5, 6, 6},
         4,
         2},
        {"--filter=smooth averages indices as levels, as one channel of colour",
         smooth_2x1,
         {0, 1, 10, 20},
         4,
         1,
         0,
         {1, 15},
         2,
         1},
        {"--filter=smooth interpolates levels up",
         smooth_4x1,
         {0, 255},
         2,
         1,
         0,
         {0, 64, 191, 255},
         4,
         1},
        {"--filter=smooth on colours is the colour filter",
         smooth_2x1,
         {0, 0, 0, 90, 90, 90, 30, 30, 30},
         3,
         1,
         3,
         {30, 30, 30, 50, 50, 50},
         2,
         1},
        {"--filter=nearest on colours",
         nearest_3x1,
         {1, 1, 1, 2, 2, 2},
         2,
         1,
         3,
         {1, 1, 1, 2, 2, 2, 2, 2, 2},
         3,
         1},
        {"fit keeps the aspect ratio, the short side rounded",
         sized(SizeForm::fit, 2, 2),
         {1, 2, 3},
         3,
         1,
         0,
         {1, 3},
         2,
         1},
        {"fit of a tall picture", sized(SizeForm::fit, 10, 2), {1, 2, 3, 4}, 1, 4, 0, {2, 4}, 1, 2},
        {"fill cuts the sides of a wide picture, centred",
         sized(SizeForm::fill, 2, 2),
         {1, 2, 3, 4, 5, 6, 7, 8},
         4,
         2,
         0,
         {2, 3, 6, 7},
         2,
         2},
        {"fill cuts top and bottom of a tall picture",
         sized(SizeForm::fill, 1, 1),
         {1, 2, 3},
         1,
         3,
         0,
         {2},
         1,
         1},
        {"a crop alone moves the rows in place",
         cropped(1, 1, 2, 2),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         4,
         3,
         0,
         {5, 6, 9, 10},
         2,
         2},
        {"a crop of the whole picture changes nothing",
         cropped(0, 0, 2, 1),
         {4, 5},
         2,
         1,
         0,
         {4, 5},
         2,
         1},
    };
    // SCOPED_TRACE puts the case's text on any failure, and a failed ASSERT ends the whole test,
    // not just this case.
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Staged r = run(c.geometry, c.in, c.w, c.h, c.bytes);
        ASSERT_FALSE(r.failure.failed());
        EXPECT_EQ(r.picture.width, c.out_w);
        EXPECT_EQ(r.picture.height, c.out_h);
        EXPECT_EQ(r.pixels(), c.out);
        // The stride must be one packed row, n bytes times the new width, with no padding;
        // pixels() depends on that.
        EXPECT_EQ(r.picture.row_stride, (c.bytes == 0 ? 1u : c.bytes) * c.out_w);
    }
}

// The crop of the 8x2 picture keeps {2,3,4,5} and {12,13,14,15}. Fit brings 4x2 into 2x2 as 2x1,
// and nearest on indices then picks 13 and 15 from the second row.
TEST(CropAndResize, CropThenFitScalesTheCroppedArea) {
    Geometry g = cropped(2, 0, 4, 2);
    g.form = SizeForm::fit;
    g.width = 2;
    g.height = 2;
    // Rows of 8 indices; the crop keeps columns 2 to 5, fit halves them.
    const Bytes in{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
    const Staged r = run(g, in, 8, 2, 0);
    ASSERT_FALSE(r.failure.failed());
    EXPECT_EQ(r.picture.width, 2);
    EXPECT_EQ(r.picture.height, 1);
    EXPECT_EQ(r.pixels(), (Bytes{13, 15}));
}

// Each crop reaches past the 3x2 picture: x+w = 4 > 3, x = 3 is no column, and y+h = 3 > 2. The
// last one's sums pass 65535. The failure carries the picture's size in numbers[0] and numbers[1],
// and the picture and its bytes stay as they were.
TEST(CropAndResize, ACropPastThePictureIsRefusedWithItsSizeAndChangesNothing) {
    const Bytes in{1, 2, 3, 4, 5, 6};
    for (const Geometry& g : {cropped(0, 0, 4, 2), cropped(3, 0, 1, 1), cropped(0, 1, 1, 2),
                              cropped(65535, 65535, 65535, 65535)}) {
        const Staged r = run(g, in, 3, 2, 0);
        EXPECT_EQ(r.failure.kind, FailureKind::crop_outside_picture);
        EXPECT_EQ(r.failure.numbers[0], 3);
        EXPECT_EQ(r.failure.numbers[1], 2);
        EXPECT_EQ(r.picture.width, 3);
        EXPECT_EQ(r.picture.pixel_offset, 0u);
        EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + 6), in);
    }
}

TEST(CropAndResize, TheResultMustFitTheBufferToTheByte) {
    // 2x1 indices at 0; the result lies from offset 64 (the next aligned place): 4x4 = 16 bytes.
    const Geometry g = sized(SizeForm::exact, 4, 4);
    // 64 + 16 = 80, so a capacity of 80 holds the result exactly.
    const Staged fits = run(g, {1, 2}, 2, 1, 0, 80);
    EXPECT_FALSE(fits.failure.failed());
    EXPECT_EQ(fits.pixels(), (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}));
    // With one byte less, numbers[2] and numbers[3] give the bytes needed and the bytes available:
    // 16 and 15.
    const Staged short_by_one = run(g, {1, 2}, 2, 1, 0, 79);
    EXPECT_EQ(short_by_one.failure.kind, FailureKind::resize_memory);
    EXPECT_EQ(short_by_one.failure.numbers[2], 16);
    EXPECT_EQ(short_by_one.failure.numbers[3], 15);
    // A picture that does not even lie in the buffer is refused, not read.
    const Staged outside = run(g, {1, 2}, 2, 1, 3, 5);
    EXPECT_EQ(outside.failure.kind, FailureKind::unsupported_image);
}

TEST(CropAndResize, AnAverageOfManyPixelsStaysExact) {
    // 20000 pixels into 1: each weight is far below one step of the fixed point, and they
    // still add up to the whole.
    const std::size_t n = 20000;
    Bytes in(3 * n, 200);
    in[0] = 0;  // one dark pixel among them moves the average by 0.01: still 200
    // A capacity of 3n+128 leaves room past the input for the result.
    const Staged r = run(sized(SizeForm::exact, 1, 1), in, static_cast<int>(n), 1, 3, 3 * n + 128);
    ASSERT_FALSE(r.failure.failed());
    EXPECT_EQ(r.pixels(), (Bytes{200, 200, 200}));
    // The first 10000 pixels are 0 and the rest 255, so the exact mean is 127.5, which rounds half
    // up to 128; any lost weight would give 127.
    Bytes half(3 * n, 0);
    for (std::size_t i = 3 * n / 2; i < 3 * n; ++i) half[i] = 255;
    const Staged h =
        run(sized(SizeForm::exact, 1, 1), half, static_cast<int>(n), 1, 3, 3 * n + 128);
    EXPECT_EQ(h.pixels(), (Bytes{128, 128, 128}));
}

// Fit takes the smaller of the two ratios: 1920x1080 into 320x240 uses 1/6 and gives 320x180. A
// 65535x1 picture into 1x1 would round its height to 0, and the result is held at one. Fill gives
// the target itself, and none gives the source size.
TEST(TargetSize, FitAndFillFollowTheAspectRatio) {
    struct Case {
        SizeForm form;
        std::uint32_t tw, th, w, h, ow, oh;
    } const cases[] = {
        {SizeForm::fit, 320, 240, 1920, 1080, 320, 180},
        {SizeForm::fit, 320, 240, 1080, 1920, 135, 240},
        {SizeForm::fit, 320, 240, 16384, 16384, 240, 240},
        {SizeForm::fit, 320, 240, 10, 10, 240, 240},  // fit enlarges too
        {SizeForm::fit, 1, 1, 65535, 1, 1, 1},        // never below one pixel
        {SizeForm::fill, 320, 240, 1920, 1080, 320, 240},
        {SizeForm::exact, 7, 3, 1920, 1080, 7, 3},
        {SizeForm::none, 7, 3, 19, 10, 19, 10},
    };
    for (const Case& c : cases) {
        Geometry g = sized(c.form, c.tw, c.th);
        std::uint32_t ow = 0, oh = 0;
        // ow and oh start at 0 so that a form that left them unset would show in the check.
        target_size(g, c.w, c.h, ow, oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h << " into " << c.tw << "x" << c.th;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h << " into " << c.tw << "x" << c.th;
    }
}

// The GeometryText fields are in the order crop, resize, fit, fill, filter, as the expected names
// show. A failure names the option with its text as given. Filter names must be lowercase, sizes
// need a lowercase x and two parts from 1 to 65535, and a crop needs four numbers with nonzero
// width and height. With two sizes, a bad value is reported before the conflict, which names the
// first size.
TEST(GeometryOptions, ValuesAreCheckedWhereTheyAreRead) {
    struct Case {
        GeometryText text;
        FailureKind kind;
        const char* name;
    } const cases[] = {
        {{"0,0,1,1", "", "", "", ""}, FailureKind::none, ""},
        {{"", "65535x1", "", "", "nearest"}, FailureKind::none, ""},
        {{"", "", "320x240", "", "auto"}, FailureKind::none, ""},
        {{"", "", "320x240", "", "smooth"}, FailureKind::none, ""},
        {{"", "", "320x240", "", "Smooth"}, FailureKind::geometry_value, "--filter=Smooth"},
        {{"0,0,0,1", "", "", "", ""}, FailureKind::geometry_value, "--crop=0,0,0,1"},
        {{"0,0,1", "", "", "", ""}, FailureKind::geometry_value, "--crop=0,0,1"},
        {{"0,0,1,1,", "", "", "", ""}, FailureKind::geometry_value, "--crop=0,0,1,1,"},
        {{"-1,0,1,1", "", "", "", ""}, FailureKind::geometry_value, "--crop=-1,0,1,1"},
        {{"", "0x240", "", "", ""}, FailureKind::geometry_value, "--resize=0x240"},
        {{"", "", "320x0", "", ""}, FailureKind::geometry_value, "--fit=320x0"},
        {{"", "", "", "65536x1", ""}, FailureKind::geometry_value, "--fill=65536x1"},
        {{"", "", "", "320X240", ""}, FailureKind::geometry_value, "--fill=320X240"},
        {{"", "", "", "320", ""}, FailureKind::geometry_value, "--fill=320"},
        {{"", "", "", "x240", ""}, FailureKind::geometry_value, "--fill=x240"},
        {{"", "", "", "", "lanczos"}, FailureKind::geometry_value, "--filter=lanczos"},
        {{"", "1x1", "", "2x2", ""}, FailureKind::geometry_two_sizes, "--resize=1x1"},
        {{"", "", "0x0", "2x2", ""}, FailureKind::geometry_value, "--fit=0x0"},
    };
    for (const Case& c : cases) {
        Geometry g;
        const Failure f = read_geometry_options(c.text, g);
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.name, c.name);
    }
    // A crop and a fill read together: crop fields, form, target and filter are all set, and
    // size_text keeps the size option as written.
    Geometry g;
    ASSERT_FALSE(read_geometry_options({"1,2,3,4", "", "", "5x6", "nearest"}, g).failed());
    EXPECT_TRUE(g.crop);
    EXPECT_EQ(g.crop_x, 1u);
    EXPECT_EQ(g.crop_y, 2u);
    EXPECT_EQ(g.crop_width, 3u);
    EXPECT_EQ(g.crop_height, 4u);
    EXPECT_EQ(g.form, SizeForm::fill);
    EXPECT_EQ(g.width, 5u);
    EXPECT_EQ(g.height, 6u);
    EXPECT_EQ(g.filter, ScaleFilter::nearest);
    EXPECT_EQ(g.size_text, "--fill=5x6");
    // The same Geometry is read again, and the new filter replaces nearest.
    ASSERT_FALSE(read_geometry_options({"", "", "8x8", "", "smooth"}, g).failed());
    EXPECT_EQ(g.filter, ScaleFilter::smooth);
}

}  // namespace
}  // namespace pixport
