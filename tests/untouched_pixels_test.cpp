// Pixels the sun does not light keep their exact value wherever the glue passes the picture
// through, and lit pixels follow the blend with the background read as fixed point.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "composite/combine_pixel.h"
#include "composite/glue_modes.h"
#include "hosts/inprocess/filter_host.h"
#include "tests/test_support.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Every byte value occurs, in every plane, in no simple pattern.
HostImage busy_picture(int32_t colour_planes) {
    HostImage image = HostImage::make(61, 47, colour_planes, false, SampleType::u8);
    uint32_t state = 12345;
    for (unsigned char& b : image.bytes) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
    }
    return image;
}

struct PassThrough {
    const char* name;
    GlueMode glue;
    bool disc_away; // the disc lies outside the picture (composite replaces the picture inside)
};

const PassThrough kPassThrough[] = {
    {"difference", GlueMode::difference, false},
    {"lighten", GlueMode::lighten, false},
    {"add", GlueMode::add, false},
    {"screen", GlueMode::screen, false},
    {"exclusion", GlueMode::exclusion, false},
    {"composite", GlueMode::composite, true},
};

TEST(UntouchedPixels, NoLightLeavesEveryByteAsItWas) {
    for (const PassThrough& c : kPassThrough) {
        for (int32_t planes : {3, 1}) {
            for (bool selection : {false, true}) {
                HostImage image = busy_picture(planes);
                const SampleBytes before = image.bytes;
                HostOptions options;
                if (selection) {
                    options.filter_rect = PixelRect{5, 7, 40, 50};
                    options.mask.resize(size_t(image.width) * size_t(image.height));
                    for (size_t i = 0; i < options.mask.size(); ++i) {
                        options.mask[i] = uint8_t(i * 37);
                    }
                }
                ParameterRecord params = lumenfold::testing::default_params();
                params.glue = int32_t(c.glue);
                params.master_brightness = 0;
                if (c.disc_away) {
                    params.x_center = -4.0f;
                }
                FilterHost host(image, options);
                host.descriptors().recorded = descriptor_from_settings(params);
                RunOptions run;
                run.play_info = kPlayNoDialog;
                ASSERT_EQ(host.run(lumenfold::testing::plugin_entry(), run).result, 0);
                size_t changed = 0;
                for (size_t i = 0; i < before.size(); ++i) {
                    changed += image.bytes[i] != before[i];
                }
                EXPECT_EQ(changed, 0u) << c.name << ", " << planes << " planes"
                                       << (selection ? ", with a selection" : "");
            }
        }
    }
}

// A few lit pixels through the whole per-pixel step: the blend of the sun's fixed point with
// ceil(R × 32768 / 255), written back as trunc(X × 255 / 32768).
TEST(UntouchedPixels, LitPixelsFollowTheBlend) {
    struct Case {
        GlueMode glue;
        float sun;
        uint8_t image;
    };
    const Case cases[] = {
        {GlueMode::screen, 0.25f, 128},         {GlueMode::add, 0.1f, 200},
        {GlueMode::multiply, 0.7f, 77},         {GlueMode::overlay, 0.6f, 30},
        {GlueMode::lighten, 0.5f, 255},         {GlueMode::difference, 0.3f, 1},
        {GlueMode::procedural_plus, 0.9f, 100},
    };
    for (const Case& c : cases) {
        unsigned char in[3] = {c.image, c.image, c.image}, out[3] = {};
        PixelTarget target;
        target.layout = {PixelDepth::depth8, 3, false, 0};
        target.tile.rect = {0, 0, 1, 1};
        target.tile.in_data = in;
        target.tile.out_data = out;
        target.tile.in_row_bytes = target.tile.out_row_bytes = 3;
        target.tile.in_planes = target.tile.out_planes = 3;
        // Alpha 1 and a sample below 1 in every channel: no hot overflow.
        PixelRGBA sample{c.sun, c.sun, c.sun, 1.0f};
        combine_pixel(combine_settings(target, int32_t(c.glue)), target, 0, 0, sample, 4, true);
        const int32_t S = int32_t(c.sun * 32768.0f);
        const int32_t I = (int32_t(c.image) * 32768 + 254) / 255;
        const int32_t X = std::min(glue_channel(int32_t(c.glue), S, I), 32768);
        EXPECT_EQ(int32_t(out[0]), X * 255 / 32768) << glue_name(int32_t(c.glue));
        EXPECT_EQ(out[0], out[2]);
    }
}

} // namespace
