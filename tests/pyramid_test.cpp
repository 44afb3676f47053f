/*
 * Tests PyramidImage and the view helpers: reduced level sizes, bytes and full intensity per
 * format, how samples are stored and clamped, and the values that reduction gives for flat, narrow
 * and vector pictures. Each test creates a picture, writes level 0 through store or pixel, builds
 * the reduced levels with build_levels_here or build_pyramid, and reads them back through pixel or
 * pixel_at. The calling-thread builder and the pool builder must give byte-equal levels. The last
 * test checks fit_level and setup_view against hand-worked rectangles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "render/pyramid_image.h"
#include "render/view_geometry.h"

using namespace lumenfold;

namespace {

// Writes only level 0, so the reduced levels hold whatever the builder under test produces.
void fill(PyramidImage& image, const PixelRGBA& c) {
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            image.store(0, x, y, c);
        }
    }
}

} // namespace

// Each halving rounds up, and a result that is odd and above 2 is raised to even: heights 10 → 5 →
// 6, then 6 → 3 → 4, then 2, then 1, and widths 1000 → 500 → 250 → 125 → 126 → 63 → 64. The table
// stops at twenty levels, so level 20 of a 2^20-wide picture is 0 × 0 even though halving would
// reach 1.
TEST(Pyramid, LevelSizes) {
    struct Case {
        int32_t w, h, level, lw, lh;
    } cases[] = {
        {1000, 10, 1, 500, 6}, // 5 is odd and above 2: 6
        {1000, 10, 2, 250, 4},
        {1000, 10, 3, 126, 2},
        {1000, 10, 4, 64, 1},
        {5, 3, 1, 4, 2},
        {5, 3, 2, 2, 1},
        {5, 3, 3, 1, 1},
        {5, 3, 4, 0, 0}, // beyond the first 1 × 1
                         // level
        {1, 1, 0, 1, 1},
        {1, 1, 1, 0, 0},
        {1 << 20, 1, 19, 2, 1}, // twenty levels at
                                // most
        {1 << 20, 1, 20, 0, 0},
    };
    for (const Case& c : cases) {
        const PixelRect r = level_size(c.w, c.h, c.level);
        EXPECT_EQ(r.width(), c.lw) << c.w << "x" << c.h << " level " << c.level;
        EXPECT_EQ(r.height(), c.lh) << c.w << "x" << c.h << " level " << c.level;
    }
    // Widths continue from 64 at level 4 through 32, 16, 8, 4 and 2 to 1 at level 10, which gives
    // 11 levels. Asking for a level past the last gives width 0 rather than failing.
    auto image = PyramidImage::create(1000, 10, PictureFormat::rgba8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->levels(), 11);
    EXPECT_EQ(image->width(image->levels() - 1), 1);
    EXPECT_EQ(image->width(40), 0);
}

// unit is the stored sample that stands for 1.0. The 16-bit formats use 32768 rather than 65535.
TEST(Pyramid, FormatsAndPixels) {
    const struct {
        PictureFormat f;
        int32_t bytes;
        float unit;
    } formats[] = {{PictureFormat::grey8, 1, 255},    {PictureFormat::grey16, 2, 32768},
                   {PictureFormat::grey_half, 2, 1},  {PictureFormat::rgba8, 4, 255},
                   {PictureFormat::rgba16, 8, 32768}, {PictureFormat::grey_float, 4, 1},
                   {PictureFormat::vector16, 6, 1},   {PictureFormat::rgba_float, 16, 1}};
    for (const auto& f : formats) {
        EXPECT_EQ(bytes_per_pixel(f.f), f.bytes);
        EXPECT_EQ(full_intensity(f.f), f.unit);
    }
    EXPECT_FALSE(is_known_format(6));
    EXPECT_EQ(PyramidImage::create(10, 10, PictureFormat(6)), nullptr);

    // Storing at (599, 519), the last pixel, reaches into the final block in both directions.
    auto image = PyramidImage::create(600, 520, PictureFormat::rgba8); // two blocks each way
    ASSERT_NE(image, nullptr);
    // 8-bit storage truncates and does not round: 0.5 × 255 = 127.5 → 127, 0.999 × 255 = 254.7 →
    // 254, and 0.25 × 255 = 63.75 → 63. pixel_at then divides the byte by 255.
    image->store(0, 599, 519, {1.0f, 0.5f, 0.999f, 0.25f});
    const PixelRGBA p = image->pixel_at(0, 599, 519);
    EXPECT_EQ(p.red, 1.0f);
    EXPECT_EQ(p.green, 127 / 255.0f);
    EXPECT_EQ(p.blue, 254 / 255.0f);
    EXPECT_EQ(p.alpha, 63 / 255.0f);
    // Out-of-range coordinates clamp to the nearest edge. (5000, 9000) reads the stored corner
    // pixel. (−5, 0) reads column 0, which was never written and reads 0.
    EXPECT_EQ(image->pixel_at(0, 5000, 9000).red, 1.0f); // edge pixels repeat
    EXPECT_EQ(image->pixel_at(0, -5, 0).red, 0.0f);

    // In 16-bit, 0.5 round-trips exactly as 16384 / 32768. Values are clamped to 0..full
    // intensity, so 1.5 reads back as 1.0 and −1.0 as 0.
    auto deep = PyramidImage::create(4, 4, PictureFormat::rgba16);
    deep->store(0, 1, 1, {0.5f, 1.5f, -1.0f, 1.0f});
    const PixelRGBA q = deep->pixel_at(0, 1, 1);
    EXPECT_EQ(q.red, 0.5f);
    EXPECT_EQ(q.green, 1.0f); // limited to full intensity
    EXPECT_EQ(q.blue, 0.0f);
}

TEST(Pyramid, ReductionOfFlatPictures) {
    auto grey = PyramidImage::create(40, 30, PictureFormat::rgba8);
    fill(*grey, {200 / 255.0f, 200 / 255.0f, 255 / 255.0f, 1});
    build_levels_here(*grey, 0, 0, {0, 0, 30, 40});
    // trunc(200 × 1640 / 1630): reduced levels come out slightly brighter; 255 stays 255.
    const uint8_t* p = grey->pixel(1, 7, 5);
    EXPECT_EQ(p[0], 201);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(grey->state(), PyramidState::here);

    // Same gain as the 8-bit case: 30000 × 1640 / 1630 = 30184.05, which truncates to 30184.
    auto deep = PyramidImage::create(40, 30, PictureFormat::rgba16);
    fill(*deep, {30000 / 32768.0f, 0, 0, 1});
    build_levels_here(*deep, 0, 0, {0, 0, 30, 40});
    uint16_t v;
    std::memcpy(&v, deep->pixel(1, 3, 3), 2);
    EXPECT_EQ(v, 30184);

    // Float pictures are checked with resampling both off and on. Flat input stays flat within
    // 1e-6 on every level, and 2.5 is not clamped to 1. A build through the pool leaves the state
    // by_pool, where build_levels_here leaves it here.
    for (bool resample : {false, true}) {
        auto flat = PyramidImage::create(40, 30, PictureFormat::rgba_float, false, resample);
        fill(*flat, {0.3f, 2.5f, 0, 1});
        build_pyramid(*flat, 0, 2);
        for (int32_t l = 1; l < flat->levels(); ++l) {
            EXPECT_NEAR(flat->pixel_at(l, 0, 0).red, 0.3f, 1e-6) << l;
            EXPECT_NEAR(flat->pixel_at(l, 0, 0).green, 2.5f, 1e-6) << l;
        }
        EXPECT_EQ(flat->state(), PyramidState::by_pool);
    }
}

TEST(Pyramid, NarrowLevelsReduceToTheirEdge) {
    auto line = PyramidImage::create(1, 6, PictureFormat::grey8);
    for (int32_t y = 0; y < 6; ++y) {
        line->pixel(0, 0, y)[0] = uint8_t(y * 40);
    }
    build_levels_here(*line, 0, 10, {0, 0, 6, 1});
    ASSERT_EQ(line->width(1), 1);
    // Row 0 of level 1: rows −2..3 of level 0 (clamped: 0,0,0,40,80,120) with row weights
    // 10, 162, 648, 648, 162, 10 (the column weights summed), ÷ 1630.
    const double sum = 10 * 0 + 162 * 0 + 648 * 0 + 648 * 40 + 162 * 80 + 10 * 120;
    // 648 × 40 + 162 × 80 + 10 × 120 = 40080, and 40080 / 1630 = 24.59, which the uint8_t
    // conversion truncates to 24.
    EXPECT_EQ(line->pixel(1, 0, 0)[0], uint8_t(sum / 1630));
}

TEST(Pyramid, VectorsKeepTheirSlope) {
    // Each vector16 pixel holds three int16 values. Only the first two are checked after
    // reduction.
    auto field = PyramidImage::create(8, 8, PictureFormat::vector16);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const int16_t v[3] = {10, -4, 0};
            std::memcpy(field->pixel(0, x, y), v, 6);
        }
    }
    for (int32_t y = 0; y < 2; ++y) { // the largest value in the corner's four pixels
        for (int32_t x = 0; x < 2; ++x) {
            const int16_t big = 32767;
            std::memcpy(field->pixel(0, x, y), &big, 2);
        }
    }
    build_levels_here(*field, 0, 0, {0, 0, 8, 8});
    int16_t v[2];
    // Pixel (2, 2) of level 1 draws on level-0 columns and rows 2..7 (2·2 − 2 to 2·2 + 3, as in
    // the narrow test), so the corner's 32767 values do not reach it. It sees only (10, −4), which
    // doubled gives (20, −8).
    std::memcpy(v, field->pixel(1, 2, 2), 4);
    EXPECT_EQ(v[0], 20); // twice the mean
    EXPECT_EQ(v[1], -8);
    std::memcpy(v, field->pixel(1, 0, 0), 4);
    // Doubling 32767 would overflow int16. The result saturates at 32767 instead of wrapping
    // negative.
    EXPECT_EQ(v[0], 32767); // twice 32767, limited
}

TEST(Pyramid, PoolAndCallingThreadBuildTheSameLevels) {
    // The fixed seed gives the same noise on every run. a and b get identical level-0 pixels, so
    // any byte difference in the reduced levels comes from the builder.
    std::mt19937 rng(8);
    auto a = PyramidImage::create(700, 300, PictureFormat::rgba8);
    auto b = PyramidImage::create(700, 300, PictureFormat::rgba8);
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 700; ++x) {
            const PixelRGBA c{float(rng() % 256) / 255, float(rng() % 256) / 255, 0.5f, 1};
            a->store(0, x, y, c);
            b->store(0, x, y, c);
        }
    }
    build_pyramid(*a, 0, 2);
    // The rect lists height before width, as in {0, 0, 300, 700} for the 700 × 300 picture.
    build_levels_here(*b, 0, 99, {0, 0, 300, 700});
    for (int32_t l = 1; l < a->levels(); ++l) {
        for (int32_t y = 0; y < a->height(l); ++y) {
            for (int32_t x = 0; x < a->width(l); ++x) {
                ASSERT_EQ(std::memcmp(a->pixel(l, x, y), b->pixel(l, x, y), 4), 0) << l;
            }
        }
    }
}

// Each request returns nullptr rather than a picture. The cases are a 60000² float picture of 16
// bytes per pixel, a size whose pixel count overflows 32 bits, and a zero width.
TEST(Pyramid, PicturesBeyondMemoryAreRefused) {
    EXPECT_EQ(PyramidImage::create(60000, 60000, PictureFormat::rgba_float), nullptr);
    EXPECT_EQ(PyramidImage::create(INT32_MAX, INT32_MAX, PictureFormat::grey8), nullptr);
    EXPECT_EQ(PyramidImage::create(0, 10, PictureFormat::rgba8), nullptr);
}

// With reduction allowed, level is the divisor itself and not a power of two: 1000 / 4 = 250 and
// 1600 / 4 = 400. When the picture already fits, when reduction is off, or when the pane width is
// 0, the level is 1.
TEST(ViewGeometry, FitLevelAndView) {
    const FitResult fit = fit_level({0, 0, 1000, 1600}, 522, 377, true);
    EXPECT_EQ(fit.level, 4); // the larger of ceil(1600 / 522) = 4 and ceil(1000 / 377) = 3
    EXPECT_EQ(fit.reduced, (PixelRect{0, 0, 250, 400}));
    EXPECT_EQ(fit_level({0, 0, 1000, 1600}, 522, 377, false).level, 1);
    EXPECT_EQ(fit_level({0, 0, 300, 200}, 522, 377, true).level, 1);
    EXPECT_EQ(fit_level({0, 0, 300, 200}, 0, 377, true).level, 1);

    // The view's top-left is the rect's corner divided by render_scale, and it spans the pane's
    // height and width: 10 / 2 = 5, 20 / 2 = 10, 5 + 377 = 382, 10 + 522 = 532.
    const ViewSetup view = setup_view({10, 20, 1010, 1620}, 522, 377, 2, true, false, 0, 0);
    EXPECT_EQ(view.view, (PixelRect{5, 10, 382, 532}));
    EXPECT_EQ(view.render_scale, 2);
    EXPECT_EQ(view.pixels, 522 * 377);
    const ViewSetup panned = setup_view({10, 20, 1010, 1620}, 522, 377, 2, true, true, 100, 40);
    EXPECT_EQ(panned.view, (PixelRect{20, 50, 397, 572}));
    // With the scale flag off, render_scale is 1 and the view starts at the rect's own corner: 10
    // + 377 = 387 and 20 + 522 = 542.
    const ViewSetup plain = setup_view({10, 20, 1010, 1620}, 522, 377, 4, false, true, 100, 40);
    EXPECT_EQ(plain.render_scale, 1);
    EXPECT_EQ(plain.view, (PixelRect{10, 20, 387, 542}));
}
