/*
 * Checks the glue modes at three levels. glue_channel blends one fixed-point channel of a sun
 * sample S over an image channel I. blend_glue blends whole float pixels, taking an openness (0
 * inside the sun's disc, 4 outside) and a transparent-layer flag. combine_pixel writes a blended
 * sample into a host tile, a preview buffer or a float target. The Tile helper owns a one-row,
 * 16-column 8-bit input and output pair and a PixelTarget pointing into them; each combine call
 * builds fresh settings, runs combine_pixel on one column and reads that column back as floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "composite/combine_pixel.h"
#include "composite/glue_modes.h"

using namespace lumenfold;

namespace {

// Fixed-point 1.0 for glue_channel; the cases below are fractions of it, so 0x4000 is 0.5 and
// 0x6000 is 0.75.
constexpr int32_t kOne = 0x8000;

// The glue functions take the mode as a plain int32_t index, the same numbering glue_name uses, so
// tests convert the enum here.
int32_t mode(GlueMode m) {
    return int32_t(m);
}

// A one-pixel-high 8-bit host tile at row 0, columns 0..15, with an optional mask.
struct Tile {
    // Input and output rows are 16 interleaved pixels of `planes` bytes each, zeroed, so an
    // untouched input is a black image. The rect {0, 0, 1, 16} reads as top, left, bottom, right:
    // one row by sixteen columns. The layout's last field is the final plane's index, which is
    // where read_written looks for alpha when transparency is on.
    explicit Tile(int32_t planes, bool transparency = false) {
        in.assign(size_t(16 * planes), 0);
        out.assign(in.size(), 0);
        target.layout = {PixelDepth::depth8, planes, transparency, planes - 1};
        target.tile.rect = {0, 0, 1, 16};
        target.tile.in_data = in.data();
        target.tile.out_data = out.data();
        target.tile.in_row_bytes = target.tile.out_row_bytes = 16 * planes;
        target.tile.in_planes = target.tile.out_planes = planes;
    }
    // Takes one mask byte per column: the mask rect is the tile rect and a mask row is 16 bytes,
    // so byte x covers column x. The vector is moved into the member before its pointer is taken,
    // so the tile points at storage the Tile owns.
    void set_mask(std::vector<uint8_t> bytes) {
        mask = std::move(bytes);
        target.tile.mask = mask.data();
        target.tile.mask_row_bytes = 16;
        target.tile.mask_rect = target.tile.rect;
    }
    // Combines `sample` at column x and returns what was written, as floats.
    PixelRGBA combine(PixelRGBA sample, int32_t glue, int32_t x = 0, int32_t openness = 4) {
        // Settings are rebuilt from the target and glue on every call, so one Tile can be reused
        // with different modes; only column x is read back.
        combine_pixel(combine_settings(target, glue), target, x, 0, sample, openness, true);
        PixelRGBA r;
        read_written(x, r);
        return r;
    }
    // Reads column x of the output starting at x × planes bytes. With fewer than 3 planes, all
    // three colours come from the single grey byte, and alpha reads 1 when the layout has no
    // transparency. For 4 planes at x = 2 it reads out[8..10] as colour and out[11] as alpha.
    void read_written(int32_t x, PixelRGBA& r) {
        const int32_t planes = target.layout.planes;
        const uint8_t* p = out.data() + x * planes;
        r.red = p[0] / 255.0f;
        r.green = p[planes >= 3 ? 1 : 0] / 255.0f;
        r.blue = p[planes >= 3 ? 2 : 0] / 255.0f;
        r.alpha = target.layout.transparency ? p[planes - 1] / 255.0f : 1.0f;
    }
    // in is the image the sample is glued onto and out receives the result. The target's tile
    // pointers point into these vectors, so they are sized once in the constructor and not resized
    // afterwards.
    std::vector<uint8_t> in, out, mask;
    PixelTarget target;
};

} // namespace

// Names are indexed from 1 in enum order; 0, 20 and a negative index all yield an empty string
// rather than failing.
TEST(GlueModes, NamesInTheirOrder) {
    EXPECT_STREQ(glue_name(1), "normal");
    EXPECT_STREQ(glue_name(2), "procedural +");
    EXPECT_STREQ(glue_name(3), "procedural -");
    EXPECT_STREQ(glue_name(11), "composite");
    EXPECT_STREQ(glue_name(14), "superlay");
    EXPECT_STREQ(glue_name(17), "luminance");
    EXPECT_STREQ(glue_name(19), "pin light");
    EXPECT_STREQ(glue_name(0), "");
    EXPECT_STREQ(glue_name(20), "");
    EXPECT_STREQ(glue_name(-7), "");
}

// Each channel mode at a few points, in fixed point (0x8000 = 1.0).
TEST(GlueModes, ChannelModesAtKnownPoints) {
    struct Case {
        GlueMode m;
        int32_t S, I, X;
    } cases[] = {
        {GlueMode::normal, 0x4000, 0x2000, 0x4000},
        {GlueMode::procedural_plus, 0x6000, 0, 0},       // black stays black
        {GlueMode::procedural_plus, 0x1000, kOne, kOne}, // white stays white
        // The sun's weight peaks at I = 0x3FFF: w = 0x1FFF of 0x4000.
        {GlueMode::procedural_plus, kOne, 0x3FFF, (0x1FFF * kOne + 0x2001 * 0x3FFF) >> 14},
        {GlueMode::procedural_plus, kOne, 0x6000, (0x1000 * kOne + 0x3000 * 0x6000) >> 14},
        {GlueMode::procedural_minus, 0x4000, 0x4000, 0x6000},
        {GlueMode::procedural_minus, kOne, kOne, kOne},
        {GlueMode::difference, 0x4000, 0x4000, 0x4000}, // I + S − 2IS, not |I − S|
        {GlueMode::difference, kOne, kOne, 0},
        {GlueMode::lighten, 0x3000, 0x5000, 0x5000},
        {GlueMode::darken, 0x3000, 0x5000, 0x3000},
        {GlueMode::add, 0x6000, 0x4000, kOne},
        {GlueMode::add, 0x1000, 0x2000, 0x3000},
        {GlueMode::subtract, 0x2000, kOne, 0},
        {GlueMode::subtract, 0x6000, 0x2000, 0x4000},
        {GlueMode::multiply, 0x4000, 0x4000, 0x2000},
        {GlueMode::multiply, 0, 0x7000, 0},
        {GlueMode::screen, 0x4000, 0x4000, 0x6000},
        {GlueMode::hard_light, 0x2000, 0x4000, 0x2000},
        {GlueMode::hard_light, 0x6000, 0x4000, 0x6000},
        {GlueMode::overlay, 0x4000, 0x2000, 0x2000},
        {GlueMode::overlay, 0x4000, 0x6000, 0x6000},
        {GlueMode::superlay, 0x4000, 0x4000, 0x6900},
        {GlueMode::exclusion, 0x4000, 0x4000, 0x4000},
        {GlueMode::linear_light, 0x2000, 0x1000, 0},
        {GlueMode::linear_light, 0x6000, 0x6000, kOne},
        {GlueMode::linear_light, 0x5000, 0x1000, 0x3000},
        {GlueMode::pin_light, 0x2000, 0x6000, 0x4000},
        {GlueMode::pin_light, 0x6000, 0x2000, 0x4000},
        {GlueMode::pin_light, 0x6000, 0x5000, 0x5000},
    };
    for (const Case& c : cases) {
        // In the procedural_plus rows the two weights add to 0x4000 (0x1FFF + 0x2001, 0x1000 +
        // 0x3000), so the shift by 14 divides the weighted sum of sun and image by their total.
        EXPECT_EQ(glue_channel(mode(c.m), c.S, c.I), c.X)
            << glue_name(mode(c.m)) << " S=" << c.S << " I=" << c.I;
    }
    // Unknown modes blend as normal.
    EXPECT_EQ(glue_channel(0, 0x1234, 0x7000), 0x1234);
    // Both out-of-range indices return S = 0x1234 and ignore I, as normal does in the first row,
    // where 0x4000 over 0x2000 stays 0x4000.
    EXPECT_EQ(glue_channel(99, 0x1234, 0x7000), 0x1234);
}

// Seed 3 makes the 10,000 pairs the same on every run. Values reach 0xA000, above kOne, so the
// identity is also checked on overbright inputs. ASSERT stops at the first mismatch instead of
// reporting thousands.
TEST(GlueModes, DifferenceEqualsExclusionEverywhere) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> v(0, 0xA000);
    for (int i = 0; i < 10000; ++i) {
        const int32_t S = v(rng), I = v(rng);
        ASSERT_EQ(glue_channel(mode(GlueMode::difference), S, I),
                  glue_channel(mode(GlueMode::exclusion), S, I));
    }
}

// blend_glue takes the sun sample, the image pixel, the result, the mode, the openness and the
// flag the next test sets for a transparent layer.
TEST(GlueModes, CompositeOnAFlatImage) {
    PixelRGBA sun{0.25f, 0.5f, 0.125f, 1};
    const PixelRGBA image{0.5f, 0.25f, 0.5f, 1};
    PixelRGBA out;
    blend_glue(sun, image, out, mode(GlueMode::composite), 0, false); // inside the disc
    EXPECT_EQ(out.red, 0.25f);
    EXPECT_EQ(out.green, 0.5f);
    PixelRGBA add;
    blend_glue(sun, image, out, mode(GlueMode::composite), 4, false); // outside: add
    blend_glue(sun, image, add, mode(GlueMode::add), 4, false);
    EXPECT_EQ(out.red, add.red);
    EXPECT_EQ(out.blue, add.blue);
    // The three calls fit an image weight of openness / 4 added to the sun. Openness 0 gives the
    // sun's 0.25 alone, 4 matches add, and 2 gives red 0.25 + 0.5 × 2 / 4 = 0.5.
    blend_glue(sun, image, out, mode(GlueMode::composite), 2, false); // half way on the rim
    EXPECT_EQ(out.red, 0.25f + 0.25f);
}

// With the flag set, alpha is made from the sun itself: twice its 0.3/0.59/0.11 luminance, here 2
// × 0.1245 = 0.249. The colour is divided by that alpha, so red becomes 0.2 / 0.249 ≈ 0.803.
TEST(GlueModes, CompositeOnATransparentLayerMakesItsOwnAlpha) {
    PixelRGBA sun{0.2f, 0.1f, 0.05f, 1};
    PixelRGBA out;
    blend_glue(sun, {}, out, mode(GlueMode::composite), 4, true);
    const float L = 2 * (0.3f * 0.2f + 0.59f * 0.1f + 0.11f * 0.05f);
    EXPECT_NEAR(out.alpha, L, 1e-4);
    EXPECT_NEAR(sun.alpha, L, 1e-4); // the sample's alpha is rewritten too
    EXPECT_NEAR(out.red, 0.2f / L, 1e-3);
    EXPECT_NEAR(out.blue, 0.05f / L, 1e-3);

    // A black sun has zero luminance, so outside the disc it makes a fully transparent pixel,
    // while at openness 0 the same sample comes out opaque.
    PixelRGBA black{0, 0, 0, 1};
    blend_glue(black, {}, out, mode(GlueMode::composite), 4, true);
    EXPECT_EQ(out.alpha, 0.0f);
    blend_glue(black, {}, out, mode(GlueMode::composite), 0, true); // inside the disc: opaque
    EXPECT_EQ(out.alpha, 1.0f);
}

// Against a grey image, color mode must keep the sun's red cast with green and blue equal, and
// luminance mode must come out grey at the sun's brightness.
TEST(GlueModes, ColorAndLuminanceSwapHueAndBrightness) {
    PixelRGBA red{1, 0, 0, 1};
    const PixelRGBA grey{0.5f, 0.5f, 0.5f, 1};
    PixelRGBA out;
    blend_glue(red, grey, out, mode(GlueMode::color), 4, false);
    EXPECT_GT(out.red, out.green + 0.2f); // the sun's hue
    EXPECT_EQ(out.green, out.blue);
    blend_glue(red, grey, out, mode(GlueMode::luminance), 4, false);
    EXPECT_EQ(out.red, out.green); // the image's (absent) hue
    EXPECT_EQ(out.green, out.blue);
    // Luminance of the red sun: (77 × 0x8000 >> 8) × 2^-15 = 77 / 256.
    EXPECT_NEAR(out.red, 77.0f / 256.0f, 0.01f);
    // Brightness 0 and 1 give black and white whatever the hue.
    const PixelRGBA black = corrected_hls_to_rgb(0.3f, 1.0f, 0.0f);
    const PixelRGBA white = corrected_hls_to_rgb(0.3f, 1.0f, 1.0f);
    EXPECT_EQ(black.red + black.green + black.blue, 0.0f);
    EXPECT_FLOAT_EQ(white.red + white.green + white.blue, 3.0f);
}

// The values fit a rule in which 60/256 of the total amount above 1 is shared equally among the
// channels not above 1, and the overflowing channel keeps its value. Red's excess of 1.0 gives
// green and blue 30/256 each (0.5 + 0.1171875). Two excesses of 0.5 give blue all 60/256. With
// blue exactly 1.0, nothing is lent.
TEST(CombinePixel, HotOverflowLendsToTheOtherChannels) {
    PixelRGBA c{2.0f, 0.5f, 0.5f, 1};
    hot_overflow(c);
    EXPECT_EQ(c.red, 2.0f);
    EXPECT_EQ(c.green, 0.6171875f);
    EXPECT_EQ(c.blue, 0.6171875f);
    PixelRGBA two{1.5f, 1.5f, 0.0f, 1};
    hot_overflow(two);
    EXPECT_FLOAT_EQ(two.blue, 1.0f * 60 / 256);
    PixelRGBA none{0.9f, 0.2f, 1.0f, 1};
    hot_overflow(none);
    EXPECT_EQ(none.blue, 1.0f);
    EXPECT_EQ(none.green, 0.2f);
}

// On a one-plane grey tile the sun is reduced to luminance: pure red gives 0.3, written as
// uint8(76.5) = 76. The image's 200 does not show through under normal glue.
TEST(CombinePixel, GreyImagesGetTheSunsLuminance) {
    Tile t(1);
    t.in[0] = 200;
    const PixelRGBA r = t.combine({1, 0, 0, 1}, mode(GlueMode::normal));
    EXPECT_EQ(t.out[0], uint8_t(0.3f * 255)); // grey 0.3
    EXPECT_FLOAT_EQ(r.red, 76 / 255.0f);
}

TEST(CombinePixel, BlackImagesShowTheSunAndBlackSunsMultiplyToBlack) {
    for (GlueMode m : {GlueMode::add, GlueMode::screen}) {
        Tile t(3);
        t.combine({0.5f, 0.25f, 0.75f, 1}, mode(m));
        EXPECT_EQ(t.out[0], 127);
        EXPECT_EQ(t.out[1], 63);
        EXPECT_EQ(t.out[2], 191);
    }
    Tile t(3);
    std::fill(t.in.begin(), t.in.end(), 180);
    t.combine({0, 0, 0, 1}, mode(GlueMode::multiply));
    EXPECT_EQ(t.out[0], 0);
    // Subtract on white: black wherever the sun is darker than white.
    std::fill(t.in.begin(), t.in.end(), 255);
    t.combine({0.9f, 0.5f, 1.0f, 1}, mode(GlueMode::subtract));
    EXPECT_EQ(t.out[0], 0);
    EXPECT_EQ(t.out[1], 0);
}

// Each column's mask byte is its coverage. 0 leaves the 51 background. 128 moves 128/255 of the
// way from 0.2 toward the white sun: (0.2 + 0.502 × 0.8) × 255 ≈ 153.4, stored as 153. 255 writes
// the sun in full. Output for column x starts at byte 3x, hence indices 0, 3 and 6.
TEST(CombinePixel, SelectionCoverageFadesTowardTheBackground) {
    Tile t(3);
    std::fill(t.in.begin(), t.in.end(), 51); // 0.2
    std::vector<uint8_t> mask(16, 0);
    mask[1] = 128;
    mask[2] = 255;
    t.set_mask(mask);
    const PixelRGBA sun{1.0f, 1.0f, 1.0f, 1};
    t.combine(sun, mode(GlueMode::normal), 0);
    t.combine(sun, mode(GlueMode::normal), 1);
    t.combine(sun, mode(GlueMode::normal), 2);
    EXPECT_EQ(t.out[0], 51); // not selected: the background
    EXPECT_EQ(t.out[3], uint8_t((0.2f + 128.0f / 255.0f * 0.8f) * 255)); // 128 / 255 of the way
    EXPECT_EQ(t.out[6], 255);                                            // fully selected
}

// A preview target writes planar bytes: rows are 16 bytes apart and the second plane starts 256
// bytes in, as the reads below index it. A sample with alpha 0 leaves only the checkerboard. Its
// 8-pixel squares alternate by bit 3 of x XOR y between 255 and 204, which is 0.8 × 255.
TEST(CombinePixel, PreviewShowsTransparencyOverACheckerboard) {
    std::vector<uint8_t> planes(3 * 16 * 16, 0);
    PixelTarget target;
    target.target = RenderTarget::preview;
    target.layout = {PixelDepth::depth8, 3, false, 0};
    target.preview = {planes.data(), 16, 256, 3, 16, 16};
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            PixelRGBA clear{1, 0, 0, 0}; // a sample with alpha 0
            combine_pixel(combine_settings(target, 1), target, x, y, clear, 4, true);
            const uint8_t expected = ((x ^ y) & 8) == 0 ? 255 : 204;
            ASSERT_EQ(planes[size_t(y * 16 + x)], expected) << x << "," << y;
            ASSERT_EQ(planes[size_t(256 + y * 16 + x)], expected);
        }
    }
    EXPECT_EQ(checkerboard(0, 0).red, 1.0f);
    EXPECT_EQ(checkerboard(8, 0).red, 0.8f);
    EXPECT_EQ(checkerboard(8, 8).red, 1.0f);
}

// Rows are 12 bytes, three floats for one pixel. Every glue index writes the sample unchanged,
// values above 1 included, and the image's 0.25 never shows; only blue's 70000 is capped at 65535.
TEST(CombinePixel, FloatImagesPassTheLightThroughWhateverTheGlue) {
    std::vector<float> in(3, 0.25f), out(3, 0);
    PixelTarget target;
    target.layout = {PixelDepth::float32, 3, false, 0};
    target.tile.rect = {0, 0, 1, 1};
    target.tile.in_data = in.data();
    target.tile.out_data = out.data();
    target.tile.in_row_bytes = target.tile.out_row_bytes = 12;
    target.tile.in_planes = target.tile.out_planes = 3;
    EXPECT_TRUE(is_float_target(target));
    for (int32_t glue = 1; glue <= kGlueModeCount; ++glue) {
        PixelRGBA sample{3.5f, 0.5f, 70000.0f, 1};
        combine_pixel(combine_settings(target, glue), target, 0, 0, sample, 4, true);
        EXPECT_EQ(out[0], 3.5f) << glue;
        EXPECT_EQ(out[1], 0.5f) << glue;
        EXPECT_EQ(out[2], 65535.0f) << glue;
    }
}

TEST(CombinePixel, AlphaAndNegativeLight) {
    Tile t(4, true);
    // Alpha 0.995 × 1.007 is clamped to 1; negative light becomes none.
    t.combine({-0.5f, 0.5f, 0.25f, 0.995f}, mode(GlueMode::normal));
    EXPECT_EQ(t.out[0], 0);
    EXPECT_EQ(t.out[1], 127);
    EXPECT_EQ(t.out[3], 255);
    // A half-alpha sample is scaled by the same 1.007 before writing: 0.5 × 1.007 × 255 ≈ 128.4,
    // stored as 128.
    t.combine({0.5f, 0.5f, 0.5f, 0.5f}, mode(GlueMode::normal));
    EXPECT_EQ(t.out[3], uint8_t(0.5f * 1.007f * 255));
}
