/*
 * Tests colour reduction and palette mapping against plain reference models: reduce_colours
 * designs a palette of at most the requested size and maps each pixel to it, map_to_palette maps
 * onto a given palette, and NearestEntry answers single nearest-colour searches. Pictures are
 * interleaved RGB or RGBA bytes, and after each call the tests read each pixel's index back from
 * the first pixels() bytes of the same buffer, so each test copies the original first. Exact index
 * order, the reserved index, nearest-entry ties, dithering, quality floors in PSNR, and
 * thread-count independence are each checked on seeded pictures, so every run sees the same
 * pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "quantize/nearest_entry.h"
#include "quantize/quantize.h"

namespace pixport {
namespace {

// Row-major pixels of bpp bytes each (3 for RGB, 4 for RGBA); view() hands this buffer to the
// quantizer, and the tests then read the indices from it.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bpp = 3;
    std::vector<std::uint8_t> bytes;

    // Widening w to std::size_t before multiplying keeps the byte count out of 32-bit arithmetic;
    // every byte starts at zero, so unset pixels are black and, in RGBA, transparent.
    Picture(std::uint32_t w, std::uint32_t h, std::uint32_t b = 3)
        : width(w), height(h), bpp(b), bytes(std::size_t{w} * h * b, 0) {}

    // The alpha argument is stored only in RGBA pictures; for RGB it is ignored and the pixel
    // counts as opaque.
    void set(std::uint32_t x, std::uint32_t y, Rgb c, std::uint8_t alpha = 255) {
        std::uint8_t* p = &bytes[(std::size_t{y} * width + x) * bpp];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        if (bpp == 4) p[3] = alpha;
    }
    // i counts pixels, not bytes; after a quantizer call these bytes hold indices, so this reads
    // colours only from an untouched copy.
    Rgb at(std::size_t i) const {
        const std::uint8_t* p = &bytes[i * bpp];
        return {p[0], p[1], p[2]};
    }
    // Alpha below 128 is the test's transparency rule: alpha 10 is transparent and alpha 200 is
    // opaque, and an RGB picture has no transparent pixel.
    bool transparent(std::size_t i) const { return bpp == 4 && bytes[i * bpp + 3] < 128; }
    std::size_t pixels() const { return std::size_t{width} * height; }

    // Fields in order are data, capacity in bytes, width, height and bytes per pixel, as
    // CapacityBounds alters capacity and bytes_per_pixel separately.
    ColourPixels view() { return {bytes.data(), bytes.size(), width, height, bpp}; }
};

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
// Packs a colour as 0xRRGGBB so a std::set of these counts distinct colours.
std::uint32_t packed(Rgb c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }
// Squared Euclidean distance in RGB; its largest value, 3 * 255 * 255 = 195075, fits in an int.
int distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// A smooth picture with texture, like a small photo: gradients, a few shapes and noise.
Picture photo_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    // Red rises with x, blue with y and green along the diagonal; a seeded generator makes the
    // same picture on every run.
    Picture p(w, h);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // n lies in -4..4 and is added to red and green but subtracted from blue, so the
            // channels do not move together.
            const int n = static_cast<int>(rng() % 9) - 4;
            int r = static_cast<int>(x * 255 / w) + n;
            int g = static_cast<int>((x + y) * 127 / (w + h)) + 60 + n;
            int b = static_cast<int>(y * 200 / h) + 30 - n;
            const int dx = static_cast<int>(x) - static_cast<int>(w / 3),
                      dy = static_cast<int>(y) - static_cast<int>(h / 2);
            // A disc centred at (w/3, h/2) with squared radius w*w/25, about radius w/5: for w =
            // 48 that is 92, radius near 9.6, painted a striped red.
            if (dx * dx + dy * dy < static_cast<int>(w * w / 25)) {
                r = 230 - static_cast<int>(y % 17);
                g = 40 + n;
                b = 50;
            }
            // Clamping keeps the noisy sums within a byte, so values near 0 or 255 do not wrap.
            auto c8 = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
            p.set(x, y, {c8(r), c8(g), c8(b)});
        }
    }
    return p;
}

// Peak signal-to-noise ratio over all three channels: the mean squared error per channel, then 10
// log10(255^2 / mse); an mse of 10 gives about 38.1 dB.
double psnr(const Picture& original, const std::vector<std::uint8_t>& indices,
            const Palette& palette) {
    double sum = 0;
    for (std::size_t i = 0; i < original.pixels(); ++i)
        sum += distance(original.at(i), palette.entries[indices[i]]);
    const double mse = sum / (3.0 * static_cast<double>(original.pixels()));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The quantizer leaves one index byte per pixel at the front of the buffer; for an RGB picture the
// remaining two thirds are not indices.
std::vector<std::uint8_t> indices_of(const Picture& p) {
    return std::vector<std::uint8_t>(p.bytes.begin(),
                                     p.bytes.begin() + static_cast<std::ptrdiff_t>(p.pixels()));
}

// The entries in first-appearance order that the model expects from the original pixels and
// the indices written: each new index is the next number, skipping the reserved one.
void expect_first_appearance(const std::vector<std::uint8_t>& indices, const Picture& original,
                             int reserved) {
    // next is the index the model expects the next new colour to take, and seen marks indices
    // already handed out.
    int next = 0;
    std::vector<bool> seen(256, false);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Transparent pixels take the reserved index only when one is reserved; with no
        // reservation they are coloured like any other pixel.
        if (original.transparent(i) && reserved >= 0) {
            ASSERT_EQ(indices[i], reserved) << "pixel " << i;
            continue;
        }
        // An opaque pixel must never take the reserved index, even when its colour matches the
        // reserved entry.
        ASSERT_NE(static_cast<int>(indices[i]), reserved) << "pixel " << i;
        if (!seen[indices[i]]) {
            // The reserved number is passed over: with reserved 0 the first colour gets 1, with
            // reserved 2 the colours get 0, 1, 3, 4 and so on.
            if (next == reserved) ++next;
            ASSERT_EQ(indices[i], next) << "pixel " << i;
            seen[indices[i]] = true;
            ++next;
        }
    }
}

// Five colours on a 7x5 grid fit every cap here, so the palette must hold each colour exactly,
// without reduction.
TEST(ReduceColours, ExactColoursKeptInFirstAppearanceOrder) {
    struct Case {
        std::uint32_t bpp;
        int reserved;
        std::uint32_t max_colours;
    };
    // Each case is bytes per pixel, reserved index and cap: reserved 255 lies past the five
    // colours, reserved 2 with cap 6 uses every slot, and the RGB case with reserved 1 skips the
    // index though no pixel is transparent.
    const Case cases[] = {{3, kNoReservedIndex, 256},
                          {4, kNoReservedIndex, 16},
                          {4, 0, 256},
                          {4, 2, 6},
                          {4, 255, 256},
                          {3, 1, 6}};
    const Rgb colours[] = {{200, 10, 10}, {0, 0, 0}, {10, 200, 10}, {1, 2, 3}, {255, 255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " reserved " << c.reserved);
        Picture p(7, 5, c.bpp);
        for (std::uint32_t y = 0; y < 5; ++y) {
            for (std::uint32_t x = 0; x < 7; ++x) {
                // About a quarter of the pixels get alpha 0; they matter only when an index is
                // reserved, and with none they keep their colour.
                const std::uint8_t alpha = (x + y) % 4 == 1 ? 0 : 255;
                p.set(x, y, colours[(x * 3 + y * 2) % 5], alpha);
            }
        }
        // A copy before the call, since reduce_colours overwrites p's bytes with indices.
        const Picture original = p;
        Palette palette;
        ReduceResult result;
        ASSERT_EQ(reduce_colours(p.view(), {c.max_colours, false, c.reserved}, palette, result),
                  QuantizeStatus::ok);
        const auto indices = indices_of(p);
        EXPECT_FALSE(result.reduced);
        std::set<std::uint32_t> opaque;
        for (std::size_t i = 0; i < original.pixels(); ++i) {
            // With a reserved index, transparent pixels take no colour entry, so their colours are
            // left out of the distinct count.
            if (c.reserved >= 0 && original.transparent(i)) continue;
            opaque.insert(packed(original.at(i)));
            EXPECT_TRUE(same(palette.entries[indices[i]], original.at(i))) << "pixel " << i;
        }
        EXPECT_EQ(result.distinct_colours, opaque.size());
        expect_first_appearance(indices, original, c.reserved);
        // The reserved slot adds to the count only when it lies among the used indices: five
        // colours with reserved 2 give 6, with reserved 255 give 5.
        const std::uint32_t expected_count =
            static_cast<std::uint32_t>(opaque.size()) +
            (c.reserved >= 0 && c.reserved < static_cast<int>(opaque.size()) ? 1 : 0);
        EXPECT_EQ(palette.count, expected_count);
        // The reserved entry is black even when it lies past palette.count, as with reserved 255.
        if (c.reserved >= 0) EXPECT_TRUE(same(palette.entries[c.reserved], {0, 0, 0}));
    }
}

// The photo-like 48x40 picture has more than 256 distinct colours, so every cap here forces a
// reduction; every 13th pixel is transparent.
TEST(ReduceColours, ReducesToTheCapAndUsesEveryEntry) {
    struct Case {
        std::uint32_t max_colours;
        int reserved;
        bool dither;
    };
    const Case cases[] = {{256, kNoReservedIndex, false},
                          {16, kNoReservedIndex, false},
                          {2, kNoReservedIndex, true},
                          {256, 255, true},
                          {16, 3, false},
                          {16, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_colours << " colours, reserved " << c.reserved
                                        << " dither " << c.dither);
        Picture p = photo_like(48, 40, 7);
        // An RGBA copy of the photo, with alpha 0 on pixels whose number is a multiple of 13.
        Picture rgba(48, 40, 4);
        for (std::size_t i = 0; i < p.pixels(); ++i) {
            rgba.set(static_cast<std::uint32_t>(i % 48), static_cast<std::uint32_t>(i / 48),
                     p.at(i), i % 13 == 0 ? 0 : 255);
        }
        const Picture original = rgba;
        Palette palette;
        ReduceResult result;
        ASSERT_EQ(
            reduce_colours(rgba.view(), {c.max_colours, c.dither, c.reserved}, palette, result),
            QuantizeStatus::ok);
        EXPECT_TRUE(result.reduced);
        EXPECT_EQ(result.dithered, c.dither);
        // Counts the colours before reduction, so the picture really does exceed 256 colours.
        EXPECT_GT(result.distinct_colours, 256u);
        const auto indices = indices_of(rgba);
        expect_first_appearance(indices, original, c.reserved);
        std::set<int> used;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (!(c.reserved >= 0 && original.transparent(i))) used.insert(indices[i]);
        }
        // The reserved index takes one slot: a cap of 16 with reserved 3 leaves 15 usable entries,
        // of which at least 15 * 3 / 4 = 11 must be used.
        const std::uint32_t limit = c.max_colours - (c.reserved >= 0 ? 1 : 0);
        EXPECT_LE(used.size(), limit);
        EXPECT_GE(used.size(), limit * 3 / 4);
        const std::uint32_t expected_count =
            static_cast<std::uint32_t>(used.size()) +
            (c.reserved >= 0 && c.reserved < static_cast<int>(used.size()) ? 1 : 0);
        EXPECT_EQ(palette.count, expected_count);
        // The highest index used stays below the cap, whether or not the reserved slot lies inside
        // it.
        EXPECT_LT(*used.rbegin(), static_cast<int>(c.max_colours));
        if (c.reserved >= 0) EXPECT_TRUE(same(palette.entries[c.reserved], {0, 0, 0}));
        // Dithering may pick a farther entry on purpose, so the nearest-entry check runs only
        // without it.
        if (!c.dither) {
            // Without dithering every pixel has an entry at the smallest distance there is.
            for (std::size_t i = 0; i < indices.size(); ++i) {
                if (c.reserved >= 0 && original.transparent(i)) continue;
                // Larger than any squared RGB distance, so the first entry checked always becomes
                // the best.
                int best = 1 << 30;
                for (std::uint32_t k = 0; k < palette.count; ++k) {
                    if (static_cast<int>(k) != c.reserved)
                        best = std::min(best, distance(original.at(i), palette.entries[k]));
                }
                ASSERT_EQ(distance(original.at(i), palette.entries[indices[i]]), best)
                    << "pixel " << i;
            }
        }
    }
}

// Reduction without dithering must reach a fixed PSNR on the 96x64 photo-like picture, at 256 and
// at 16 colours.
TEST(ReduceColours, QualityFloor) {
    for (const std::uint32_t colours : {256u, 16u}) {
        Picture p = photo_like(96, 64, 11);
        const Picture original = p;
        Palette palette;
        ReduceResult result;
        ASSERT_EQ(reduce_colours(p.view(), {colours, false, kNoReservedIndex}, palette, result),
                  QuantizeStatus::ok);
        const double quality = psnr(original, indices_of(p), palette);
        // A plain median cut reaches about 38.1 and 26.3 dB here; the refined palette more.
        EXPECT_GE(quality, colours == 256 ? 38.0 : 26.2) << colours << " colours";
    }
}

TEST(ReduceColours, ASmallFarColourGetsAnEntryOfItsOwn) {
    // A few pixels of a colour far from all the others weigh little in the squared error, yet
    // the eye finds them first: on a noisy gradient of some thousand colours, each patch here
    // must end up with an entry within about 2 levels per channel (a design that minimises the
    // squared error alone leaves each to an entry 56 to 102 levels off in its farthest channel).
    struct Case {
        Rgb colour;
        std::uint32_t side;
        std::uint32_t max_colours;
    };
    // Patches of 3x3, 2x2 and 4x4 pixels, at most 16 of the 3072 pixels; a squared distance of 12
    // is 2 levels in each of three channels.
    const Case cases[] = {{{235, 70, 150}, 3, 16}, {{250, 250, 40}, 2, 16}, {{10, 10, 10}, 4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.colour.r} << "," << int{c.colour.g} << ","
                                        << int{c.colour.b} << " " << c.side << "x" << c.side);
        const std::uint32_t w = 64, h = 48;
        Picture p(w, h);
        std::mt19937 rng(5);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // Each channel gets noise in -6..6 around a gradient, making a few thousand
                // colours close to one another.
                auto noisy = [&](std::uint32_t v) {
                    return static_cast<std::uint8_t>(
                        std::clamp(static_cast<int>(v) + static_cast<int>(rng() % 13) - 6, 0, 255));
                };
                p.set(x, y,
                      {noisy(20 + x * 160 / w), noisy(60 + (x + y) * 150 / (w + h)),
                       noisy(40 + y * 180 / h)});
            }
        }
        // The patch starts at (w/3, h/2) = (21, 24) and covers side by side pixels.
        for (std::uint32_t y = h / 2; y < h / 2 + c.side; ++y) {
            for (std::uint32_t x = w / 3; x < w / 3 + c.side; ++x) p.set(x, y, c.colour);
        }
        const Picture original = p;
        Palette palette;
        ReduceResult result;
        ASSERT_EQ(
            reduce_colours(p.view(), {c.max_colours, false, kNoReservedIndex}, palette, result),
            QuantizeStatus::ok);
        ASSERT_TRUE(result.reduced);
        // Reads the index at the patch's top-left pixel, 24 * 64 + 21 = 1557, and looks up its
        // palette entry.
        const Rgb got = palette.entries[p.bytes[(h / 2) * w + w / 3]];
        EXPECT_LE(distance(got, c.colour), 12)
            << "entry " << int{got.r} << "," << int{got.g} << "," << int{got.b};
    }
}

// Bad buffers are refused before any byte changes: a capacity one byte short, or 2 bytes per
// pixel, gives too_small and leaves the picture as it was.
TEST(ReduceColours, CapacityBounds) {
    Picture p = photo_like(8, 8, 1);
    const Picture original = p;
    Palette palette;
    ReduceResult result;
    ColourPixels short_view = p.view();
    short_view.capacity -= 1;
    EXPECT_EQ(reduce_colours(short_view, {}, palette, result), QuantizeStatus::too_small);
    EXPECT_EQ(p.bytes, original.bytes);
    ColourPixels bad_depth = p.view();
    bad_depth.bytes_per_pixel = 2;
    EXPECT_EQ(reduce_colours(bad_depth, {}, palette, result), QuantizeStatus::too_small);
    MapResult mapped;
    // map_to_palette makes the same capacity check as reduce_colours.
    EXPECT_EQ(map_to_palette(short_view, palette, {}, mapped), QuantizeStatus::too_small);
    EXPECT_EQ(p.bytes, original.bytes);
    // An empty picture is no error: it succeeds with an empty palette.
    ColourPixels empty{nullptr, 0, 0, 0, 3};
    EXPECT_EQ(reduce_colours(empty, {}, palette, result), QuantizeStatus::ok);
    EXPECT_EQ(palette.count, 0u);
}

// The nearest-entry rule, written plainly: smallest squared distance, ties to the lowest
// index, the reserved index never taken by an opaque pixel.
int model_nearest(Rgb c, const Palette& palette, int reserved) {
    // best starts at -1 and a strictly smaller distance is needed to replace it, so among equal
    // distances the lowest index stays; it returns -1 when no entry but the reserved one exists.
    int best = -1;
    int best_d = 0;
    for (int i = 0; i < static_cast<int>(palette.count); ++i) {
        if (i == reserved) continue;
        const int d = distance(c, palette.entries[i]);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Random palettes and pictures over 16 rounds must map exactly as model_nearest does, including
// ties, duplicates and the reserved index.
TEST(MapToPalette, NearestEntryMatchesTheModelWithTies) {
    std::mt19937 rng(5);
    for (int round = 0; round < 16; ++round) {
        Palette palette;
        // Small palettes, and full ones whose entries crowd the search's lists.
        palette.count = round % 4 == 3 ? 256 - rng() % 2 : 1 + rng() % 40;
        for (std::uint32_t i = 0; i < palette.count; ++i) {
            // Coarse levels make many ties and duplicate entries.
            palette.entries[i] = {static_cast<std::uint8_t>(rng() % 5 * 60),
                                  static_cast<std::uint8_t>(rng() % 5 * 60),
                                  static_cast<std::uint8_t>(rng() % 5 * 60)};
        }
        // In the last round every entry is one grey, so every index ties and index 0, or 1 when 0
        // is reserved, must win.
        if (round == 15) {
            // Every entry the same colour: all tie everywhere, and the lowest index wins.
            std::fill(palette.entries, palette.entries + palette.count, Rgb{90, 90, 90});
        }
        // Rounds 0, 3, 6, 9, 12 and 15 reserve a random index.
        const int reserved =
            round % 3 == 0 ? static_cast<int>(rng() % palette.count) : kNoReservedIndex;
        // A one-entry palette with that entry reserved would leave opaque pixels no entry, so a
        // second one is added.
        if (reserved >= 0 && palette.count == 1) palette.count = 2;
        Picture p(37, 23, 4);
        for (std::uint32_t y = 0; y < 23; ++y) {
            for (std::uint32_t x = 0; x < 37; ++x) {
                // Colours on a step of 30 include the 60-step palette levels, so many pixels match
                // entries exactly; a quarter are copied from the palette and a fifth are fully
                // random.
                Rgb c = {static_cast<std::uint8_t>(rng() % 9 * 30),
                         static_cast<std::uint8_t>(rng() % 9 * 30),
                         static_cast<std::uint8_t>(rng() % 9 * 30)};
                if (rng() % 4 == 0) c = palette.entries[rng() % palette.count];
                if (rng() % 5 == 0)
                    c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                         static_cast<std::uint8_t>(rng())};
                // About one pixel in seven gets alpha 10, transparent under the 128 rule; the
                // others get 200.
                p.set(x, y, c, rng() % 7 == 0 ? 10 : 200);
            }
        }
        const Picture original = p;
        MapResult result;
        ASSERT_EQ(map_to_palette(p.view(), palette, {false, reserved}, result), QuantizeStatus::ok);
        const auto indices = indices_of(p);
        std::uint64_t inexact = 0;
        for (std::size_t i = 0; i < original.pixels(); ++i) {
            if (reserved >= 0 && original.transparent(i)) {
                EXPECT_EQ(indices[i], reserved);
                continue;
            }
            const int want = model_nearest(original.at(i), palette, reserved);
            ASSERT_EQ(indices[i], want) << "round " << round << " pixel " << i;
            if (distance(original.at(i), palette.entries[want]) != 0) ++inexact;
        }
        // inexact_pixels counts opaque pixels whose chosen entry is not their exact colour;
        // transparent pixels on the reserved index are left out.
        EXPECT_EQ(result.inexact_pixels, inexact);
    }
}

// Checks NearestEntry directly, with many repeated colours, against model_nearest for both the
// index and the distance.
TEST(MapToPalette, RepeatedSearchesGiveTheModelsEntry) {
    // Error diffusion asks for the same colours again and again, and for colours that share a
    // slot of the recent answers: each answer, first or repeated, must be the colour's own.
    std::mt19937 rng(11);
    for (const std::uint32_t count : {9u, 16u, 256u}) {
        Palette palette;
        palette.count = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Coarse levels: ties and duplicate entries, whose lowest index must win.
            palette.entries[i] = {static_cast<std::uint8_t>(rng() % 9 * 32),
                                  static_cast<std::uint8_t>(rng() % 9 * 32),
                                  static_cast<std::uint8_t>(rng() % 9 * 32)};
        }
        // Only the 16-entry palette reserves an index, index 3.
        const int reserved = count == 16 ? 3 : kNoReservedIndex;
        quantize_detail::NearestEntry finder(palette, reserved);
        // Far more colours than the recent answers have slots, many asked for twice or more.
        std::vector<Rgb> colours;
        // One colour in three repeats an earlier one; the first repeat comes at i = 2, after
        // colours already holds two entries.
        for (int i = 0; i < 300000; ++i) {
            colours.push_back(i % 3 == 2 ? colours[rng() % colours.size()]
                                         : Rgb{static_cast<std::uint8_t>(rng()),
                                               static_cast<std::uint8_t>(rng()),
                                               static_cast<std::uint8_t>(rng())});
        }
        // A second pass asks for every colour again after the first has filled the finder's recent
        // answers.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Rgb& c : colours) {
                const auto found = finder.find(c.r, c.g, c.b);
                const int want = model_nearest(c, palette, reserved);
                ASSERT_EQ(found.index, static_cast<std::uint32_t>(want))
                    << count << " entries, colour " << int{c.r} << "," << int{c.g} << ","
                    << int{c.b};
                // The distance reported must be the squared distance to the model's entry.
                ASSERT_EQ(found.distance,
                          static_cast<std::uint32_t>(distance(c, palette.entries[want])));
            }
        }
    }
}

// Exact colours keep their entry, and a duplicate colour goes to the lower index.
TEST(MapToPalette, ExactColoursKeepTheirEntry) {
    Palette palette;
    palette.count = 4;
    palette.entries[0] = {0, 0, 0};
    palette.entries[1] = {255, 0, 0};
    palette.entries[2] = {255, 0, 0};  // a duplicate: the lower index wins
    palette.entries[3] = {12, 34, 56};
    Picture p(4, 1);
    p.set(0, 0, {12, 34, 56});
    p.set(1, 0, {255, 0, 0});
    p.set(2, 0, {0, 0, 0});
    // 250,0,0 is 25 from entries 1 and 2 alike, so the tie goes to 1 and this is the one inexact
    // pixel.
    p.set(3, 0, {250, 0, 0});
    MapResult result;
    ASSERT_EQ(map_to_palette(p.view(), palette, {}, result), QuantizeStatus::ok);
    EXPECT_EQ(indices_of(p), (std::vector<std::uint8_t>{3, 1, 0, 1}));
    EXPECT_EQ(result.inexact_pixels, 1u);
}

// Mean absolute error of the 4x4 block averages, per channel: what an eye at a distance sees.
double block_error(const Picture& original, const std::vector<std::uint8_t>& indices,
                   const Palette& palette) {
    double sum = 0;
    int blocks = 0;
    for (std::uint32_t by = 0; by + 4 <= original.height; by += 4) {
        for (std::uint32_t bx = 0; bx + 4 <= original.width; bx += 4) {
            int o[3] = {0, 0, 0}, q[3] = {0, 0, 0};
            for (std::uint32_t y = by; y < by + 4; ++y) {
                for (std::uint32_t x = bx; x < bx + 4; ++x) {
                    const std::size_t i = std::size_t{y} * original.width + x;
                    const Rgb a = original.at(i), b = palette.entries[indices[i]];
                    o[0] += a.r, o[1] += a.g, o[2] += a.b;
                    q[0] += b.r, q[1] += b.g, q[2] += b.b;
                }
            }
            for (int c = 0; c < 3; ++c) sum += std::abs(o[c] - q[c]) / 16.0;
            ++blocks;
        }
    }
    return sum / (3.0 * blocks);
}

// Dithering must be repeatable and bring the 4x4 block averages closer to the original than plain
// mapping, both onto a fixed palette and onto one reduce_colours designs.
TEST(Dither, DeterministicAndCloserOverBlocksOnAGradient) {
    Picture gradient(64, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // Red runs 0..252 and green 255..66 across the width, blue 0..248 down the height, so
            // few pixels sit exactly on an entry.
            gradient.set(x, y,
                         {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(255 - x * 3),
                          static_cast<std::uint8_t>(y * 8)});
        }
    }
    for (const bool fixed_palette : {false, true}) {
        SCOPED_TRACE(fixed_palette ? "map_to_palette" : "reduce_colours");
        // These arrays are indexed by the dither flag, 0 for plain and 1 for dithered.
        std::vector<std::uint8_t> runs[2];
        Palette palettes[2];
        double errors[2];
        for (const bool dither : {false, true}) {
            Picture p = gradient;
            Palette palette;
            if (fixed_palette) {
                // The eight corners of the RGB cube, one bit of the index for each channel.
                palette.count = 8;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    palette.entries[i] = {static_cast<std::uint8_t>(i & 1 ? 255 : 0),
                                          static_cast<std::uint8_t>(i & 2 ? 255 : 0),
                                          static_cast<std::uint8_t>(i & 4 ? 255 : 0)};
                }
                MapResult result;
                ASSERT_EQ(map_to_palette(p.view(), palette, {dither, kNoReservedIndex}, result),
                          QuantizeStatus::ok);
            } else {
                ReduceResult result;
                ASSERT_EQ(reduce_colours(p.view(), {8, dither, kNoReservedIndex}, palette, result),
                          QuantizeStatus::ok);
                EXPECT_EQ(result.dithered, dither);
            }
            errors[dither] = block_error(gradient, indices_of(p), palette);
            // A second dithered run on a fresh copy must give the very same index bytes.
            if (dither) {
                Picture again = gradient;
                Palette palette2 = palette;
                if (fixed_palette) {
                    MapResult result;
                    ASSERT_EQ(
                        map_to_palette(again.view(), palette, {true, kNoReservedIndex}, result),
                        QuantizeStatus::ok);
                } else {
                    ReduceResult result;
                    ASSERT_EQ(
                        reduce_colours(again.view(), {8, true, kNoReservedIndex}, palette2, result),
                        QuantizeStatus::ok);
                }
                EXPECT_EQ(again.bytes, p.bytes);
            }
            runs[dither] = indices_of(p);
            palettes[dither] = palette;
        }
        // Dithering must change some indices and cut the block error to less than 60% of the plain
        // one.
        EXPECT_NE(runs[0], runs[1]);
        EXPECT_LT(errors[1], errors[0] * 0.6) << "dithered " << errors[1] << " plain " << errors[0];
    }
}

}  // namespace
}  // namespace pixport

namespace pixport {
namespace {

// A picture dithered onto its own reduced palette (`fixed` null) or onto `fixed`.
struct Dithered {
    // The indices and the palette they refer to, kept together so block_error and psnr can use
    // them.
    std::vector<std::uint8_t> indices;
    Palette palette;
};

// With fixed set, maps onto it and copies it into the result; otherwise reduces to colours
// entries; strength 0 must leave the result marked not dithered.
Dithered dithered(const Picture& picture, const Palette* fixed, std::uint32_t colours,
                  DitherKind kind, std::uint32_t strength = kDefaultDitherStrength) {
    Picture p = picture;
    Dithered d;
    if (fixed != nullptr) {
        d.palette = *fixed;
        MapResult result;
        EXPECT_EQ(
            map_to_palette(p.view(), *fixed, {true, kNoReservedIndex, kind, strength}, result),
            QuantizeStatus::ok);
    } else {
        ReduceResult result;
        EXPECT_EQ(reduce_colours(p.view(), {colours, true, kNoReservedIndex, kind, strength},
                                 d.palette, result),
                  QuantizeStatus::ok);
        EXPECT_EQ(result.dithered, strength != 0);
    }
    d.indices = indices_of(p);
    return d;
}

// Index bits 0, 1 and 2 switch red, green and blue fully on, so entry 5 is 255,0,255.
Palette cube_palette() {
    Palette palette;
    palette.count = 8;
    for (std::uint32_t i = 0; i < 8; ++i) {
        palette.entries[i] = {static_cast<std::uint8_t>(i & 1 ? 255 : 0),
                              static_cast<std::uint8_t>(i & 2 ? 255 : 0),
                              static_cast<std::uint8_t>(i & 4 ? 255 : 0)};
    }
    return palette;
}

// Runs each dither kind onto a reduced and onto the fixed cube palette, checking repeatability,
// that strength 0 equals the plain result, and the block error.
TEST(Dither, EachKindIsDeterministicAndCloserOverBlocksOnAGradient) {
    Picture gradient(64, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            gradient.set(x, y,
                         {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(255 - x * 3),
                          static_cast<std::uint8_t>(y * 8)});
        }
    }
    const Palette cube = cube_palette();
    for (const DitherKind kind : {DitherKind::diffusion, DitherKind::ordered}) {
        for (const Palette* fixed : {static_cast<const Palette*>(nullptr), &cube}) {
            SCOPED_TRACE(std::string(kind == DitherKind::ordered ? "ordered" : "diffusion") +
                         (fixed ? " onto a fixed palette" : " onto a reduced palette"));
            const Dithered d = dithered(gradient, fixed, 8, kind);
            EXPECT_EQ(dithered(gradient, fixed, 8, kind).indices, d.indices);
            Picture plain = gradient;
            // Starts as the cube so the fixed case measures against it; reduce_colours overwrites
            // it in the other case.
            Palette palette = cube;
            if (fixed != nullptr) {
                MapResult result;
                ASSERT_EQ(map_to_palette(plain.view(), cube, {}, result), QuantizeStatus::ok);
            } else {
                ReduceResult result;
                ASSERT_EQ(
                    reduce_colours(plain.view(), {8, false, kNoReservedIndex}, palette, result),
                    QuantizeStatus::ok);
            }
            // Strength 0 dithers nothing: the plain result.
            EXPECT_EQ(dithered(gradient, fixed, 8, kind, 0).indices, indices_of(plain));
            const double plain_error = block_error(gradient, indices_of(plain), palette);
            const double error = block_error(gradient, d.indices, d.palette);
            // The ordered kind at the default strength leaves colours near an entry to it.
            EXPECT_LT(error, plain_error * (kind == DitherKind::ordered ? 0.7 : 0.6))
                << "dithered " << error << " plain " << plain_error;
        }
    }
}

// Ordered dither of one flat colour must repeat in 8x8 tiles; the 40x24 picture holds 5 by 3 of
// them.
TEST(Dither, OrderedGivesAFlatColourTheSamePatternInEveryTile) {
    Palette grey;
    grey.count = 3;
    grey.entries[0] = {0, 0, 0};
    grey.entries[1] = {128, 128, 128};
    grey.entries[2] = {255, 255, 255};
    const Palette cube = cube_palette();
    struct Case {
        const Palette* palette;
        Rgb colour;
    };
    // None of these colours is a palette entry, so each must come out as a mix of at least two
    // entries.
    const Case cases[] = {{&grey, {60, 60, 60}},
                          {&grey, {200, 190, 210}},
                          {&cube, {40, 90, 200}},
                          {&cube, {128, 128, 128}},
                          {&cube, {250, 20, 120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b});
        Picture flat(40, 24);
        for (std::uint32_t y = 0; y < 24; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) flat.set(x, y, c.colour);
        }
        const std::vector<std::uint8_t> indices =
            dithered(flat, c.palette, 0, DitherKind::ordered, 100).indices;
        std::set<std::uint8_t> used(indices.begin(), indices.end());
        EXPECT_GE(used.size(), 2u) << "the colour is no entry's: it is a mix";
        for (std::uint32_t y = 0; y < 24; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x)
                ASSERT_EQ(indices[y * 40 + x], indices[(y % 8) * 40 + x % 8]) << x << "," << y;
        }
    }
}

// Pixels whose colour is a palette entry must keep that entry under either dither kind, while the
// gradient around them is dithered.
TEST(Dither, AColourOfThePaletteIsNeverDithered) {
    // A gradient crossed by stripes and dots of colours the palette holds: whatever error the
    // gradient passes on, those pixels keep their own entry.
    const Palette cube = cube_palette();
    Picture p(64, 48);
    std::mt19937 rng(5);
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            Rgb c{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(90 + y),
                  static_cast<std::uint8_t>(200 - x * 2)};
            // Rows 5, 17, 29 and 41, plus about one pixel in nine, take a cube colour chosen by
            // (x/8 + y) % 8.
            if (y % 12 == 5 || rng() % 9 == 0) c = cube.entries[(x / 8 + y) % 8];
            p.set(x, y, c);
        }
    }
    for (const DitherKind kind : {DitherKind::diffusion, DitherKind::ordered}) {
        for (const Palette* fixed : {static_cast<const Palette*>(nullptr), &cube}) {
            SCOPED_TRACE(std::string(kind == DitherKind::ordered ? "ordered" : "diffusion") +
                         (fixed ? " onto a fixed palette" : " onto a reduced palette"));
            const Dithered d = dithered(p, fixed, 16, kind, 100);
            std::size_t exact = 0;
            std::size_t dithered_pixels = 0;
            for (std::size_t i = 0; i < p.pixels(); ++i) {
                // Checks whether the pixel's colour is any entry of the palette actually used,
                // fixed or reduced.
                bool entry = false;
                for (std::uint32_t k = 0; k < d.palette.count; ++k)
                    entry = entry || same(d.palette.entries[k], p.at(i));
                if (entry) {
                    ++exact;
                    ASSERT_TRUE(same(d.palette.entries[d.indices[i]], p.at(i))) << "pixel " << i;
                } else if (model_nearest(p.at(i), d.palette, kNoReservedIndex) != d.indices[i]) {
                    ++dithered_pixels;
                }
            }
            // More than 384 of the 3072 pixels must be exact and more than 192 dithered, so both
            // rules are tested on real numbers of pixels.
            EXPECT_GT(exact, p.pixels() / 8);
            EXPECT_GT(dithered_pixels, p.pixels() / 16) << "the gradient is dithered";
        }
    }
}

// Dithered results must still reach a PSNR floor on the photo-like picture, for both kinds at 256
// and 16 colours.
TEST(Dither, QualityFloor) {
    for (const DitherKind kind : {DitherKind::diffusion, DitherKind::ordered}) {
        for (const std::uint32_t colours : {256u, 16u}) {
            const Picture original = photo_like(96, 64, 11);
            const Dithered d = dithered(original, nullptr, colours, kind);
            const double quality = psnr(original, d.indices, d.palette);
            // A little below the plain reduction's floor: dithering trades PSNR for less banding.
            const double floor = kind == DitherKind::ordered ? (colours == 256 ? 37.5 : 25.7)
                                                             : (colours == 256 ? 38.0 : 25.0);
            EXPECT_GE(quality, floor) << colours << " colours";
        }
    }
}

}  // namespace
}  // namespace pixport

namespace pixport {
namespace {

// A photo-like picture with a grain of up to 3 levels on every byte: past 65536 colours at
// 512x256.
Picture grained_photo_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed,
                           unsigned grain_seed) {
    // Grain in -3..3 on every byte adds enough colours to pass 65536 at 512x256.
    Picture p = photo_like(w, h, seed);
    std::mt19937 rng(grain_seed);
    for (std::uint8_t& byte : p.bytes)
        byte = static_cast<std::uint8_t>(
            std::clamp(int{byte} + static_cast<int>(rng() % 7) - 3, 0, 255));
    return p;
}

// Pictures past 65536 and 131072 colours must still get a nearest entry for each pixel, a full
// palette, repeatable indices and a PSNR floor.
TEST(ReduceColours, APictureOfVeryManyColoursStillGetsNearestEntriesAndItsFloor) {
    // Past 65536 colours the palette is designed from merged colours (for a short palette
    // from 8192 on, and in wider cells past 131072); each pixel must still take an entry at
    // the smallest distance there is, and the result stay near the quality of the palette
    // designed from every colour on its own.
    const Picture many = grained_photo_like(512, 256, 3, 9);
    const Picture more = grained_photo_like(768, 384, 3, 9);
    struct Case {
        const Picture* picture;
        std::uint32_t limit;
        std::size_t colours_above;
        double floor;  // a little below what every colour on its own reaches (in the comment)
    };
    // Each case gives the picture, the palette size, the colour count it must exceed and the PSNR
    // floor.
    const Case cases[] = {
        {&many, 256, 65536, 37.8},   // 37.91
        {&many, 16, 65536, 26.7},    // 26.86
        {&more, 16, 131072, 26.75},  // 26.88
    };
    for (const Case& c : cases) {
        const Picture& p = *c.picture;
        SCOPED_TRACE(testing::Message()
                     << p.width << "x" << p.height << ", " << c.limit << " colours");
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < p.pixels(); ++i) colours.insert(packed(p.at(i)));
        // Checks the picture really crosses the colour count the case is meant to exercise.
        ASSERT_GT(colours.size(), c.colours_above);
        Picture q = p;
        Palette palette;
        ReduceResult result;
        ASSERT_EQ(reduce_colours(q.view(), {c.limit, false, kNoReservedIndex}, palette, result),
                  QuantizeStatus::ok);
        EXPECT_EQ(result.distinct_colours, colours.size());
        EXPECT_EQ(palette.count, c.limit);
        const auto indices = indices_of(q);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Compares distances, not indices, so any entry at the smallest distance passes.
            ASSERT_EQ(distance(p.at(i), palette.entries[indices[i]]),
                      distance(p.at(i), palette.entries[model_nearest(p.at(i), palette, -1)]))
                << "pixel " << i;
        }
        // A second reduction of a fresh copy must give the same indices.
        Picture again = p;
        Palette palette2;
        ASSERT_EQ(
            reduce_colours(again.view(), {c.limit, false, kNoReservedIndex}, palette2, result),
            QuantizeStatus::ok);
        EXPECT_EQ(indices_of(again), indices);
        EXPECT_GE(psnr(p, indices, palette), c.floor);
    }
}

// With two_threads set, the palette and every index must equal the single-thread result, for
// dithered, reserved and many-colour cases.
TEST(ReduceColours, OneThreadOrTwoGiveTheSameBytes) {
    // Large pictures split the design's searches and the mapping between two threads; the
    // palette and every index must be what one thread makes. A photo-like picture past 65536
    // colours (designed from merged colours), one below, and one with transparent pixels and
    // a reserved index (whose pixels the split mapping marks apart).
    const Picture noisy = grained_photo_like(512, 256, 5, 11);
    const Picture smooth = photo_like(512, 256, 6);
    Picture holes(512, 256, 4);
    for (std::uint32_t y = 0; y < holes.height; ++y) {
        for (std::uint32_t x = 0; x < holes.width; ++x) {
            const Rgb c = smooth.at(std::size_t{y} * smooth.width + x);
            // Alpha 0 falls on blocks 7 wide and 5 high wherever (x/7 + y/5) % 4 is 0, about a
            // quarter of the picture.
            holes.set(x, y, c, (x / 7 + y / 5) % 4 == 0 ? 0 : 255);
        }
    }
    struct Case {
        const char* name;
        const Picture* picture;
        std::uint32_t colours;
        int reserved;
        bool dither;
        DitherKind kind;
    };
    const Case cases[] = {
        {"noisy 256", &noisy, 256, kNoReservedIndex, false, DitherKind::diffusion},
        {"noisy 16", &noisy, 16, kNoReservedIndex, false, DitherKind::diffusion},
        {"noisy 64 diffusion", &noisy, 64, kNoReservedIndex, true, DitherKind::diffusion},
        {"smooth 256", &smooth, 256, kNoReservedIndex, false, DitherKind::diffusion},
        {"smooth 32 ordered", &smooth, 32, kNoReservedIndex, true, DitherKind::ordered},
        {"holes 256 reserved 0", &holes, 256, 0, false, DitherKind::diffusion},
        {"holes 16 reserved 5", &holes, 16, 5, false, DitherKind::diffusion},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> indices[2];
        Palette palettes[2];
        for (int threads = 0; threads < 2; ++threads) {
            Picture q = *c.picture;
            ReduceRequest request;
            request.max_colours = c.colours;
            request.reserved_index = c.reserved;
            request.dither = c.dither;
            request.dither_kind = c.kind;
            // threads 0 runs on one thread and threads 1 asks for two.
            request.two_threads = threads == 1;
            ReduceResult result;
            ASSERT_EQ(reduce_colours(q.view(), request, palettes[threads], result),
                      QuantizeStatus::ok)
                << c.name;
            ASSERT_TRUE(result.reduced) << c.name;
            indices[threads] = indices_of(q);
        }
        ASSERT_EQ(palettes[0].count, palettes[1].count) << c.name;
        for (std::uint32_t k = 0; k < palettes[0].count; ++k)
            EXPECT_TRUE(same(palettes[0].entries[k], palettes[1].entries[k])) << c.name << " " << k;
        EXPECT_EQ(indices[0], indices[1]) << c.name;
        // The two-thread indices must also keep the first-appearance order around the reserved
        // index.
        if (c.reserved >= 0) expect_first_appearance(indices[1], *c.picture, c.reserved);
    }
}

}  // namespace
}  // namespace pixport
