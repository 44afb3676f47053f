// A few small renders through the module, pinned by the checksum of their samples. Each was
// looked at before its checksum was pinned: set LUMENFOLD_GOLDEN_DIR to a folder to get them
// as PNG files.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/png_output.h"
#include "settings/parameter_record.h"
#include "tests/test_support.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// One pinned render. The image factory is called afresh for every render, so each run starts from
// the same pixels. settings edits the defaults, and options receives the image so it can size a
// mask to it; either may be null.
struct Golden {
    const char* name;
    uint64_t checksum;
    std::function<HostImage()> image;
    std::function<void(ParameterRecord&)> settings;
    std::function<void(HostOptions&, const HostImage&)> options;
};

// Samples rise along the diagonal as (x + y) / (w + h) of the top value: 32768 for 16-bit samples,
// which are floored to whole numbers, and 1.0 for floats. At 80 × 60, pixel (40, 30) gets 70 / 140
// × 32768 = 16384, and the top value itself is never reached.
HostImage grey_ramp(int32_t w, int32_t h, SampleType type) {
    HostImage image = HostImage::make(w, h, 1, false, type);
    const float top = type == SampleType::u16 ? 32768.0f : 1.0f;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const float v = float(x + y) / float(w + h) * top;
            image.set_sample(x, y, 0, type == SampleType::u16 ? std::floor(v) : v);
        }
    }
    return image;
}

// Three colour planes plus alpha, all zero, so every pixel starts fully transparent.
HostImage transparent_layer(int32_t w, int32_t h) {
    HostImage image = HostImage::make(w, h, 3, true, SampleType::u8);
    image.fill(0);
    return image;
}

// A soft ellipse: 255 inside, fading to 0 over a few pixels.
std::vector<uint8_t> ellipse_mask(int32_t w, int32_t h) {
    // d is the distance from (0.6w, 0.5h) in units of the radii 0.35w and 0.4h. Clamping (1.15 −
    // d) / 0.3 to 0..1 gives 255 for d ≤ 0.85, 0 for d ≥ 1.15 and 127 at d = 1.0.
    std::vector<uint8_t> mask(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double dx = (x - w * 0.6) / (w * 0.35), dy = (y - h * 0.5) / (h * 0.4);
            const double d = std::sqrt(dx * dx + dy * dy);
            mask[size_t(y * w + x)] = uint8_t(std::clamp((1.15 - d) / 0.3, 0.0, 1.0) * 255);
        }
    }
    return mask;
}

// glue 11 is the composite mode by glue_name's numbering. A null settings or options leaves the
// defaults, and filter_rect is top, left, bottom, right.
const Golden kGoldens[] = {
    {"dusk_screen_rgb8", 0x678ee5c28216c337ull, [] { return dusk_sky(96, 64); },
     [](ParameterRecord& p) { p.glue = 10; }, nullptr},
    {"grey16_default", 0x2f3c2e82ed446c11ull, [] { return grey_ramp(80, 60, SampleType::u16); },
     nullptr, nullptr},
    {"rgb_float_flat_sun", 0x3f91cb9abddf2246ull,
     [] {
         HostImage image = HostImage::make(64, 48, 3, false, SampleType::f32);
         image.fill(0.1f);
         return image;
     },
     [](ParameterRecord& p) {
         p.sun_type = int32_t(SunType::flat);
         p.master_brightness = 60;
     },
     nullptr},
    {"layer_composite", 0x1997020fec6fd9b4ull, [] { return transparent_layer(80, 60); },
     [](ParameterRecord& p) {
         p.glue = 11;
         p.sun_radius = 50;
     },
     nullptr},
    {"masked_add_eclipse", 0x18d99f4d83cd54b1ull, [] { return dusk_sky(96, 64); },
     [](ParameterRecord& p) {
         p.glue = 7;
         p.sun_type = int32_t(SunType::eclipse);
         p.x_center = 0.5f;
     },
     [](HostOptions& o, const HostImage& image) {
         o.mask = ellipse_mask(image.width, image.height);
         o.filter_rect = PixelRect{4, 10, 60, 90};
     }},
};

// gtest finds this overload by argument-dependent lookup and prints a parameter by its name
// instead of its raw bytes.
void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class GoldenRender : public ::testing::TestWithParam<Golden> {
protected:
    // Renders the golden with `threads` workers; returns the image.
    static HostImage render(const Golden& g, int threads) {
        HostImage image = g.image();
        HostOptions options;
        if (g.options) {
            g.options(options, image);
        }
        ParameterRecord params = lumenfold::testing::default_params();
        if (g.settings) {
            g.settings(params);
        }
        const std::string count = std::to_string(threads);
        // The worker count reaches the render through LUMENFOLD_THREADS. It is set before the host
        // is built and removed after the run, so it does not carry over into other renders or
        // tests.
        setenv("LUMENFOLD_THREADS", count.c_str(), 1);
        FilterHost host(image, options);
        host.descriptors().recorded = descriptor_from_settings(params);
        RunOptions run;
        run.play_info = kPlayNoDialog;
        const RunOutcome outcome = host.run(lumenfold::testing::plugin_entry(), run);
        unsetenv("LUMENFOLD_THREADS");
        // A failing result is reported, but the image is still returned, so the checksum
        // comparisons still run.
        EXPECT_EQ(outcome.result, 0) << g.name;
        return image;
    }
};

TEST_P(GoldenRender, MatchesItsPinnedChecksumAtAnyThreadCount) {
    const Golden& g = GetParam();
    const HostImage first = render(g, 1);
    const uint64_t sum = image_checksum(first);
    if (const char* dir = std::getenv("LUMENFOLD_GOLDEN_DIR")) {
        std::string error;
        const std::string path = std::string(dir) + "/" + g.name + ".png";
        EXPECT_TRUE(write_png(path, first, error)) << error;
        std::printf("%s: %016" PRIx64 " -> %s\n", g.name, sum, path.c_str());
    }
    // The same pixels at every thread count, and again in a second run in this process.
    for (int threads : {2, 7, 1}) {
        const HostImage again = render(g, threads);
        ASSERT_EQ(image_checksum(again), sum) << g.name << " at " << threads << " threads";
    }
    // The new hash is printed in hex, the form kGoldens holds, so an intended change can be pinned
    // by copying it.
    EXPECT_EQ(sum, g.checksum) << g.name << ": the render changed; its samples now hash to "
                               << std::hex << sum;
}

// Each instance is named after its golden, so names must keep to characters gtest accepts in test
// names: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Renders, GoldenRender, ::testing::ValuesIn(kGoldens),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
