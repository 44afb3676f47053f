// Scripts and files can carry any value in any setting. Every one must render, without a crash,
// undefined behaviour (the test build runs under the sanitizers) or a walk that does not end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "composite/combine_pixel.h"
#include "render/sun_shader.h"
#include "render/sun_tables.h"
#include "settings/settings_table.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

// Prepares, shades and combines a small area into an 8-bit RGB buffer, as a render does.
void render_small(const ParameterRecord& p, LightDepth depth = LightDepth::depth8) {
    // The tables live on the heap through make_unique, and the area is kept small so that the many
    // setting-and-value combinations below render quickly.
    constexpr int32_t W = 36, H = 24;
    auto t = std::make_unique<SunTables>();
    SunGeometry g;
    g.width = W;
    g.height = H;
    g.depth = depth;
    // An ASSERT in a void helper returns only from render_small, so a failing preparation is
    // recorded and the calling test goes on with its next value.
    ASSERT_EQ(prepare_sun(p, g, *t), 0);
    // The job buffer has two more cells than the area in each direction, e.g. 38 by 26 = 988 cells
    // for the 36 by 24 area; the sizes are widened to size_t before multiplying.
    std::vector<JobCell> cells(size_t(W + 2) * size_t(H + 2));
    JobBuffer buffer{cells.data(), W + 2, H + 2, {0, 0, H, W}};
    shade_tile(*t, p, {0, 0, H, W}, buffer);

    // Every byte starts at mid-grey 128, and input and output share one buffer, so combining reads
    // the existing picture and overwrites it in place (36 * 24 * 3 = 2592 bytes).
    std::vector<uint8_t> pixels(size_t(W) * size_t(H) * 3, 128);
    PixelTarget target;
    target.layout = {PixelDepth::depth8, 3, false, 0};
    target.tile.rect = {0, 0, H, W};
    target.tile.in_data = target.tile.out_data = pixels.data();
    target.tile.in_row_bytes = target.tile.out_row_bytes = W * 3;
    target.tile.in_planes = target.tile.out_planes = 3;
    const CombineSettings settings = combine_settings(target, p.glue);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const JobCell* c = buffer.cell(x, y);
            PixelRGBA sample{c->colour[0], c->colour[1], c->colour[2], c->colour[3]};
            combine_pixel(settings, target, x, y, sample, c->aux[kDiscOpennessWord], true);
        }
    }
}

ParameterRecord defaults() {
    return lumenfold::testing::default_params();
}

} // namespace

TEST(ExtremeSettings, EveryValueOfEverySettingRenders) {
    // Both ends of int32, zero and values on each side of it, given as doubles because
    // set_setting_value takes one.
    const double integers[] = {double(INT32_MIN), -101, -1, 0, 101, 255, 1000, 65536,
                               double(INT32_MAX)};
    const double floats[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e30,
                             -1e30,
                             -5,
                             5,
                             0};
    for (const SettingInfo& info : scripted_settings()) {
        const bool is_float = info.type == SettingType::floating;
        // The two arrays differ in length, so each is copied into a vector to give the conditional
        // one common type.
        for (double v : is_float ? std::vector<double>(std::begin(floats), std::end(floats))
                                 : std::vector<double>(std::begin(integers), std::end(integers))) {
            // Each value starts again from the defaults, so only one setting is ever extreme at a
            // time.
            ParameterRecord p = defaults();
            set_setting_value(p, info, v);
            SCOPED_TRACE(std::string(info.field) + " = " + std::to_string(v));
            render_small(p);
        }
    }
}

TEST(ExtremeSettings, UnknownSunTypesAndGlueModes) {
    // Each code is tried once as the sun type and once as the glue mode, with the other left at
    // its default.
    for (int32_t code : {0, 4, -3, 20, 1000, INT32_MIN, INT32_MAX}) {
        ParameterRecord p = defaults();
        p.sun_type = code;
        render_small(p);
        p = defaults();
        p.glue = code;
        render_small(p);
    }
}

TEST(ExtremeSettings, RandomRecordsRender) {
    // A fixed seed makes the same 60 records on every run, so a failing record can be reproduced
    // from its number.
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> pick(0, 3);
    std::uniform_real_distribution<float> direction(-3, 3);
    for (int i = 0; i < 60; ++i) {
        ParameterRecord p = defaults();
        for (const SettingInfo& info : scripted_settings()) {
            // pick is 0 for one value in four, so about a quarter of the settings keep their
            // defaults.
            if (pick(rng) == 0) {
                continue; // keep some defaults, so that the disc and the rings stay in view
            }
            if (info.type == SettingType::floating) {
                set_setting_value(p, info, direction(rng));
            } else {
                // The remainder keeps the sign of the drawn value: one draw in four keeps almost
                // the whole int32 range, the others fall within -399..399, e.g. -1234 % 400 = -34.
                set_setting_value(p, info, any(rng) % (pick(rng) == 0 ? INT32_MAX : 400));
            }
        }
        SCOPED_TRACE("record " + std::to_string(i));
        // i % 3 cycles the depth through the values 0, 1 and 2.
        render_small(p, LightDepth(i % 3));
    }
}
