// The colour stage on a few pixels: the options' checks, an indexed picture's kept indices with
// --transparent, and what the outcome reports for the driver's warnings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "colour/colour.h"

namespace pixport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An indexed picture of `indices` (top-down, `width` a row) in a buffer of its own, with a
// table of distinct colours: entry k is (10 k, 20, 30); `transparent` entries have tRNS alpha.
struct IndexedPicture {
    Bytes bytes;
    ImageBuffer buf;
    ImageResult image;

    IndexedPicture(const Bytes& indices, std::int32_t width, PixelMode mode,
                   std::initializer_list<unsigned> transparent) {
        bytes.assign(4 * indices.size() + 64, 0);
        std::memcpy(bytes.data(), indices.data(), indices.size());
        buf = {bytes.data(), bytes.size(), indices.size()};
        Picture& p = image.picture;
        p.width = width;
        p.height = static_cast<std::int32_t>(indices.size()) / width;
        p.row_order = RowOrder::top_down;
        p.bits_per_pixel = 8;
        p.colour_count = 32;
        for (unsigned k = 0; k < 32; ++k) {
            p.colour_table[4 * k] = 30;
            p.colour_table[4 * k + 1] = 20;
            p.colour_table[4 * k + 2] = static_cast<std::uint8_t>(10 * k);
        }
        for (unsigned k : transparent) p.transparent_entry[k] = true;
        image.len = static_cast<std::uint32_t>(indices.size());
        image.pixel_mode = mode;
        image.layout = PixelLayout::indices8;
    }

    Bytes pixels(std::size_t n) const { return Bytes(bytes.begin(), bytes.begin() + n); }
};

RunSettings settings_of(PixelMode mode, std::int32_t transparent, std::uint32_t colours = 0) {
    RunSettings s;
    s.pixel_mode = mode;
    s.transparent = transparent;
    s.colours = colours;
    return s;
}

TEST(ColourStage, TransparentIndexThatOpaquePixelsHaveIsRefusedWhenIndicesAreKept) {
    // Entry 1 is transparent; --transparent=3 names an entry two opaque pixels have.
    const Bytes indices{0, 1, 2, 3, 3, 2, 1, 0};
    for (const PixelMode mode : {PixelMode::bits8, PixelMode::bits4}) {
        IndexedPicture pic(indices, 4, mode, {1});
        const ColourOptionText text{"", "3", ""};
        ColourOutcome outcome;
        const Failure f = run_colour_stage(settings_of(mode, 3),
                                           {&text, "pic.png", nullptr, mode == PixelMode::bits4},
                                           pic.buf, pic.image, outcome);
        EXPECT_EQ(f.kind, FailureKind::transparent_index_in_use);
        EXPECT_EQ(f.name, "pic.png");
        EXPECT_EQ(f.detail, "3");
        EXPECT_EQ(f.numbers[0], 2);  // the opaque pixels at index 3
        EXPECT_EQ(f.numbers[1], 1);  // the transparent entry is free
        EXPECT_EQ(f.numbers[2], mode == PixelMode::bits4 ? 16 : 256);  // --colors that numbers anew
    }
}

TEST(ColourStage, WithColorsThePictureIsNumberedAnewAroundTheTransparentIndex) {
    const Bytes indices{0, 1, 2, 3, 3, 2, 1, 0};
    IndexedPicture pic(indices, 4, PixelMode::bits8, {1});
    const ColourOptionText text{"256", "3", ""};
    ColourOutcome outcome;
    const Failure f =
        run_colour_stage(settings_of(PixelMode::bits8, 3, 256), {&text, "pic.png", nullptr, false},
                         pic.buf, pic.image, outcome);
    ASSERT_FALSE(f.failed());
    // Colours by first appearance, 3 skipped: entry 0 -> 0, 2 -> 1, 3 -> 2; transparent -> 3.
    EXPECT_EQ(pic.pixels(8), (Bytes{0, 3, 1, 2, 2, 1, 3, 0}));
    EXPECT_EQ(pic.image.layout, PixelLayout::indices8);
    EXPECT_EQ(pic.image.picture.colour_table[4 * 1 + 2], 20);  // entry 2's red
    EXPECT_EQ(pic.image.picture.colour_table[4 * 3 + 2], 0);   // the transparent index
}

TEST(ColourStage, KeptIndicesTakeTheTransparentIndexWhenNoOpaquePixelHasIt) {
    const Bytes indices{0, 1, 2, 3, 3, 2, 1, 0};
    IndexedPicture pic(indices, 4, PixelMode::bits8, {1});
    const ColourOptionText text{"", "9", ""};
    ColourOutcome outcome;
    ASSERT_FALSE(run_colour_stage(settings_of(PixelMode::bits8, 9),
                                  {&text, "pic.png", nullptr, false}, pic.buf, pic.image, outcome)
                     .failed());
    EXPECT_EQ(pic.pixels(8), (Bytes{0, 9, 2, 3, 3, 2, 9, 0}));
}

TEST(ColourStage, B4IndicesReadOneAByteAreCheckedFor4Bits) {
    // With --transparent a -b4 picture is read one index a byte; index 20 at x=1, y=1 would
    // spill into its neighbour's nibble. A transparent entry above 15 becomes the index first.
    const Bytes indices{0, 25, 2, 3, 3, 20, 1, 0};
    IndexedPicture pic(indices, 4, PixelMode::bits4, {25});
    const ColourOptionText text{"", "F", ""};
    ColourOutcome outcome;
    const Failure f =
        run_colour_stage(settings_of(PixelMode::bits4, 15), {&text, "pic.bmp", nullptr, true},
                         pic.buf, pic.image, outcome);
    EXPECT_EQ(f.kind, FailureKind::index_above_15);
    EXPECT_EQ(f.name, "pic.bmp");
    EXPECT_EQ(f.numbers[0], 1);
    EXPECT_EQ(f.numbers[1], 1);
    EXPECT_EQ(f.numbers[2], 20);
}

TEST(ColourStage, TransparentPixelsWithoutTheOptionAreReported) {
    const Bytes indices{0, 1, 2, 3};
    for (const std::int32_t transparent : {-1, 9}) {
        IndexedPicture pic(indices, 4, PixelMode::bits8, {1});
        pic.image.picture.transparent_pixels = 1;  // as the reader counts them
        const ColourOptionText text{"", transparent < 0 ? "" : "9", ""};
        ColourOutcome outcome;
        ASSERT_FALSE(run_colour_stage(settings_of(PixelMode::bits8, transparent),
                                      {&text, "pic.png", nullptr, false}, pic.buf, pic.image,
                                      outcome)
                         .failed());
        EXPECT_EQ(outcome.hidden_transparent, transparent < 0 ? 1u : 0u);
        EXPECT_FALSE(outcome.hidden_take_entries);  // kept indices: no palette is made
    }
}

PaletteColours table_1024(std::uint32_t colours) {
    PaletteColours p;
    p.form = PaletteForm::table_1024;
    p.count = 256;
    for (std::uint32_t k = 0; k < colours; ++k) {
        p.colour_table[4 * k] = 200;
        p.colour_table[4 * k + 1] = static_cast<std::uint8_t>(40 + k);
        p.colour_table[4 * k + 2] = 200;
    }
    return p;
}

TEST(ColourStage, PixelsOnThePaddingOfA1024BytePaletteAreCounted) {
    // Colour pixels: two dark ones, nearest to the black padding, and two near entry 0.
    const Bytes rgb{0, 0, 0, 5, 5, 5, 200, 40, 200, 190, 41, 200};
    for (const std::uint32_t colours : {2u, 255u, 256u}) {
        Bytes bytes(rgb);
        bytes.resize(64);
        ImageBuffer buf{bytes.data(), bytes.size(), rgb.size()};
        ImageResult image;
        image.picture.width = 4;
        image.picture.height = 1;
        image.picture.row_order = RowOrder::top_down;
        image.picture.colour_bytes = 3;
        image.pixel_mode = PixelMode::bits8;
        image.layout = PixelLayout::colour;
        RunSettings s = settings_of(PixelMode::bits8, -1);
        s.fixed_palette = true;
        const PaletteColours palette = table_1024(colours);
        const ColourOptionText text{"", "", "p.bin"};
        ColourOutcome outcome;
        ASSERT_FALSE(
            run_colour_stage(s, {&text, "pic.png", &palette, false}, buf, image, outcome).failed());
        EXPECT_TRUE(outcome.mapped);
        if (colours == 2) {
            EXPECT_EQ(outcome.padding_pixels, 2u);
            EXPECT_EQ(outcome.padding_first, 2u);
            EXPECT_EQ(bytes[0], 2);
        } else {
            // One black entry at the end may be a colour of the palette; none: no padding.
            EXPECT_EQ(outcome.padding_pixels, 0u) << colours;
        }
    }
}

TEST(ColourOptions, APaletteOfOneColourLeavesNoEntryWhenTransparentTakesIt) {
    PaletteColours one;
    one.form = PaletteForm::jasc;
    one.count = 1;
    const Failure f = check_palette_colours(settings_of(PixelMode::bits8, 0), one, "one.pal");
    EXPECT_EQ(f.kind, FailureKind::palette_only_transparent);
    EXPECT_EQ(f.name, "one.pal");
    EXPECT_FALSE(check_palette_colours(settings_of(PixelMode::bits8, 1), one, "one.pal").failed());
    EXPECT_FALSE(check_palette_colours(settings_of(PixelMode::bits8, -1), one, "one.pal").failed());
}

TEST(ColourOptions, ValuesAreReadAsTheirOptionsSay) {
    std::uint32_t colours = 0;
    EXPECT_FALSE(parse_colours_value("16", colours).failed());
    EXPECT_EQ(colours, 16u);
    EXPECT_EQ(parse_colours_value("1", colours).kind, FailureKind::colours_out_of_range);
    EXPECT_EQ(parse_colours_value("0x10", colours).name, "0x10");
    std::int32_t value = -1;
    EXPECT_FALSE(parse_transparent_value("fF", value).failed());
    EXPECT_EQ(value, 255);
    EXPECT_EQ(parse_transparent_value("g", value).kind, FailureKind::transparent_not_hex);
}

}  // namespace
}  // namespace pixport
