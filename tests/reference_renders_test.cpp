// Reference renders: a spread of settings (random records, every glue, the heaviest and the
// extreme values, every depth and layout, selections) rendered through the module and pinned
// by the checksum of their samples. They guard the renderer's speed work: a faster path must
// leave every one of them bit for bit as it is, at any number of threads. (The few renders a
// person has looked at are the golden renders; these are many and not for looking.)

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/png_output.h"
#include "settings/random_settings.h"
#include "settings/settings_table.h"
#include "tests/test_support.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Every reference is rendered at this size, and the selection mask below is sized from it too.
constexpr int32_t kWidth = 320, kHeight = 200;

// Builds a repeatable gradient with sample ((x·(c+1) + y·(3−c)) mod 256) / 255, times top. Integer
// formats take the floor and float keeps the fraction. Example for u16 at x=10, y=4, c=0: 22 / 255
// × 32768 = 2827.04 → 2827. Float's top of 1.5 puts samples above 1.
HostImage picture(int32_t planes, bool alpha, SampleType type) {
    HostImage image = HostImage::make(kWidth, kHeight, planes, alpha, type);
    const float top = type == SampleType::u8 ? 255.0f : type == SampleType::u16 ? 32768.0f : 1.5f;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            for (int32_t c = 0; c < image.planes(); ++c) {
                const float v = float((x * (c + 1) + y * (3 - c)) % 256) / 255.0f;
                image.set_sample(x, y, c, type == SampleType::f32 ? v * top : std::floor(v * top));
            }
        }
    }
    return image;
}

// The same seed always gives the same record, so a reference's settings never change between runs.
ParameterRecord random_record(uint32_t seed) {
    ParameterRecord p = lumenfold::testing::default_params();
    RandomSource random{seed};
    randomise(random, p);
    return p;
}

// image and settings are factories called anew for every render, so the 1-thread and 2-thread runs
// each start from a fresh picture. name labels failures and printed lines. selection turns on the
// filter rect and mask in render.
struct Reference {
    std::string name;
    std::function<HostImage()> image;
    std::function<ParameterRecord()> settings;
    bool selection = false;
};

// Every setting at the top (or bottom) of its range.
ParameterRecord at_the_ends(bool top) {
    ParameterRecord p = lumenfold::testing::default_params();
    for (const SettingInfo& info : scripted_settings()) {
        // Every scripted setting goes to its maximum, or else its minimum, in one record, even
        // where such values never occur together in use.
        set_setting_value(p, info, top ? info.maximum : info.minimum);
    }
    return p;
}

std::vector<Reference> references() {
    auto rgb8 = [] {
        return dusk_sky(kWidth, kHeight);
    };
    std::vector<Reference> r = {
        {"default_rgb8", rgb8,
         [] {
             return lumenfold::testing::default_params();
         }},
        {"heavy_rgb8", rgb8,
         [] {
             ParameterRecord p = lumenfold::testing::default_params();
             p.flare_count = 100;
             p.spike_count = 100;
             p.sun_radius = 100;
             p.glue = 10;
             return p;
         }},
        {"top_of_every_range", rgb8,
         [] {
             return at_the_ends(true);
         }},
        {"bottom_of_every_range", rgb8,
         [] {
             return at_the_ends(false);
         }},
        {"grey16_random", [] { return picture(1, false, SampleType::u16); },
         [] {
             return random_record(3);
         }},
        {"rgb16_random", [] { return picture(3, false, SampleType::u16); },
         [] {
             return random_record(4);
         }},
        {"float_random", [] { return picture(3, false, SampleType::f32); },
         [] {
             return random_record(5);
         }},
        {"grey_float_random", [] { return picture(1, false, SampleType::f32); },
         [] {
             return random_record(6);
         }},
        {"rgba8_composite", [] { return picture(3, true, SampleType::u8); },
         [] {
             ParameterRecord p = random_record(7);
             p.glue = 11;
             return p;
         }},
        {"rgba16_random", [] { return picture(3, true, SampleType::u16); },
         [] {
             return random_record(8);
         }},
        {"grey8_selection", [] { return picture(1, false, SampleType::u8); },
         [] { return random_record(9); }, true},
        {"rgb8_selection_flat", rgb8,
         [] {
             ParameterRecord p = random_record(10);
             p.sun_type = 2;
             return p;
         },
         true},
    };
    // Every glue once, on random settings.
    for (int32_t glue = 1; glue <= 19; ++glue) {
        // Seeds 101..119 give each glue its own random record. glue is captured by value because
        // the lambda runs after the loop has ended.
        r.push_back({"glue_" + std::to_string(glue), rgb8, [glue] {
                         ParameterRecord p = random_record(100 + uint32_t(glue));
                         p.glue = glue;
                         return p;
                     }});
    }
    return r;
}

HostImage render(const Reference& ref, int threads) {
    HostImage image = ref.image();
    HostOptions options;
    if (ref.selection) {
        // The mask has one byte per image pixel, set to (7x + 3y) & 255, so it covers every value
        // from 0 to 255 and not only fully on or off.
        options.filter_rect = PixelRect{20, 37, 190, 300};
        options.mask.resize(size_t(kWidth) * size_t(kHeight));
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                options.mask[size_t(y * kWidth + x)] = uint8_t((x * 7 + y * 3) & 255);
            }
        }
    }
    const std::string count = std::to_string(threads);
    // The thread count reaches the plugin only through LUMENFOLD_THREADS, so it must be set before
    // the host runs. Unsetting it afterwards keeps it out of later renders and tests.
    setenv("LUMENFOLD_THREADS", count.c_str(), 1);
    FilterHost host(image, options);
    // The settings reach the plugin as a recorded descriptor, and kPlayNoDialog runs it from that
    // without the dialog.
    host.descriptors().recorded = descriptor_from_settings(ref.settings());
    RunOptions run;
    run.play_info = kPlayNoDialog;
    EXPECT_EQ(host.run(lumenfold::testing::plugin_entry(), run).result, 0) << ref.name;
    unsetenv("LUMENFOLD_THREADS");
    return image;
}

} // namespace

// Each reference is rendered at 1 and at 2 threads, and both checksums must match even in print
// mode. Printing writes lines in the format that reference_renders.inc holds. Otherwise the size
// check comes before indexing, so a reference added without a pinned value fails instead of
// reading past the list.
TEST(ReferenceRenders, KeepTheirSamplesAtAnyThreadCount) {
    const std::vector<Reference> refs = references();
    const std::vector<uint64_t> pinned = {
#include "tests/reference_renders.inc"
    };
    // LUMENFOLD_PRINT_REFERENCES=1 prints the list anew, for a change that is meant to move
    // the samples.
    const bool print = std::getenv("LUMENFOLD_PRINT_REFERENCES") != nullptr;
    for (size_t i = 0; i < refs.size(); ++i) {
        const uint64_t one = image_checksum(render(refs[i], 1));
        EXPECT_EQ(image_checksum(render(refs[i], 2)), one) << refs[i].name << " at 2 threads";
        if (print) {
            std::printf("    0x%016" PRIx64 "ull, // %s\n", one, refs[i].name.c_str());
        } else {
            ASSERT_EQ(pinned.size(), refs.size());
            EXPECT_EQ(one, pinned[i]) << refs[i].name << std::hex << ": now " << one;
        }
    }
}
