#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "plugin/host_services.h"
#include "plugin/render_flow.h"
#include "render/pyramid_image.h"
#include "render/render_pool.h"
#include "render/sun_shader.h"
#include "render/tile_plan.h"
#include "settings/settings_table.h"
#include "tests/test_support.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// A kernel with a known answer per pixel of the render area.
PixelRGBA known_colour(int32_t x, int32_t y) {
    return {float(x % 256) / 256.0f, float(y % 256) / 256.0f, float((x + y) % 256) / 256.0f,
            float((x * 3 + y) % 5) / 4.0f};
}

void coordinate_kernel(const void*, RenderJob& job) {
    const PixelRect& r = job.buffer.rect;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const PixelRGBA c = known_colour(x, y);
            JobCell* cell = job.buffer.cell(x, y);
            cell->colour[0] = c.red;
            cell->colour[1] = c.green;
            cell->colour[2] = c.blue;
            cell->colour[3] = c.alpha;
        }
    }
}

// Writes each sample as it stands, so that the test sees exactly where the kernel's values go.
void write_as_is(const void*, const PixelTarget& target, int32_t y, int32_t x0, int32_t x1,
                 JobCell* cells) {
    for (int32_t x = x0; x < x1; ++x) {
        const JobCell& c = cells[x - x0];
        write_pixel(target, x, y, {c.colour[0], c.colour[1], c.colour[2], c.colour[3]}, true);
    }
}

float stored(SampleType type, float value) {
    switch (type) {
    case SampleType::u8:
        return store_8bit(value);
    case SampleType::u16:
        return store_16bit(value);
    case SampleType::f32:
        return value;
    }
    return 0;
}

int16_t render_known(FilterHost& host, int32_t threads) {
    ParameterRecord params{};
    init_record(params);
    const PixelRect area = filter_rect(host.record());
    RenderRequest request;
    request.area = {0, 0, area.height(), area.width()};
    request.processors = threads;
    request.shade = coordinate_kernel;
    request.combine = write_as_is;
    const int16_t code = render_to_host(host.record(), params, request);
    host.commit_output();
    return code;
}

} // namespace

// Every pixel of every tile lands where it belongs, at every depth and thread count, with the
// filter area away from the image's origin.
TEST(RenderFlow, KnownKernelLandsOnEveryPixel) {
    struct Case {
        int32_t colour_planes;
        bool alpha;
        SampleType type;
        bool big_document;
    } cases[] = {
        {3, false, SampleType::u8, false}, {1, false, SampleType::u8, true},
        {3, true, SampleType::u16, false}, {1, true, SampleType::u16, false},
        {3, false, SampleType::f32, true}, {3, true, SampleType::f32, false},
    };
    const PixelRect area{5, 9, 5 + 300, 9 + 520};
    for (const Case& c : cases) {
        for (int32_t threads : {1, 2, 7}) {
            HostImage image = HostImage::make(540, 320, c.colour_planes, c.alpha, c.type);
            image.fill(1);
            HostOptions options;
            options.filter_rect = area;
            options.big_document = c.big_document;
            FilterHost host(image, options);
            ASSERT_EQ(render_known(host, threads), 0);
            for (int32_t y = 0; y < image.height; ++y) {
                for (int32_t x = 0; x < image.width; ++x) {
                    if (!area.contains(x, y)) {
                        ASSERT_EQ(image.sample(x, y, 0), 1.0f) << "outside the area";
                        continue;
                    }
                    const PixelRGBA k = known_colour(x - area.left, y - area.top);
                    const float first = c.colour_planes == 3 ? k.red : k.green;
                    ASSERT_EQ(image.sample(x, y, 0), stored(c.type, first))
                        << threads << " threads at " << x << "," << y;
                    if (c.colour_planes == 3) {
                        ASSERT_EQ(image.sample(x, y, 2), stored(c.type, k.blue));
                    }
                    if (c.alpha) {
                        ASSERT_EQ(image.sample(x, y, c.colour_planes), stored(c.type, k.alpha));
                    }
                }
            }
        }
    }
}

TEST(RenderFlow, SameOutputAtAnyThreadCountAndInRepeatedRuns) {
    SampleBytes first;
    for (int32_t threads : {1, 2, 7, 2}) {
        HostImage image = HostImage::make(700, 600, 3, false, SampleType::u16);
        FilterHost host(image);
        ASSERT_EQ(render_known(host, threads), 0);
        if (first.empty()) {
            first = image.bytes;
        }
        EXPECT_EQ(image.bytes, first) << threads;
    }
}

TEST(RenderFlow, FailedAdvanceIsTheResultAndEveryJobStillRuns) {
    HostImage image = HostImage::make(600, 300, 3, false, SampleType::u8);
    FilterHost host(image);
    // Plane 5 of a 3-plane image: the host refuses every request.
    struct Refusing {
        static void kernel(const void* counter, RenderJob&) {
            ++*static_cast<std::atomic<int>*>(const_cast<void*>(counter));
        }
    };
    std::atomic<int> shaded{0};
    ParameterRecord params{};
    init_record(params);
    host.record().planes = 6;
    RenderRequest request;
    request.area = {0, 0, 300, 600};
    request.processors = 2;
    request.shade = Refusing::kernel;
    request.shade_context = &shaded;
    request.combine = write_as_is;
    EXPECT_EQ(render_to_host(host.record(), params, request), kErrHostBadRequest);
    EXPECT_EQ(shaded.load(), 6);
}

TEST(RenderFlow, OffscreenPicturesGetTheSameSun) {
    const HostImage reference =
        lumenfold::testing::render_replayed(lumenfold::testing::default_params(), 120, 80);
    HostImage unused = HostImage::make(120, 80, 3, false, SampleType::u8);
    FilterHost host(unused);
    ParameterRecord params = lumenfold::testing::default_params();

    // The same size as the filter area: the same pixels as in the host's image.
    auto picture = PyramidImage::create(120, 80, PictureFormat::rgba8);
    ASSERT_EQ(render_offscreen(host.record(), params, *picture, 2), 0);
    EXPECT_EQ(host.advance_count(), 0); // the host is not asked for tiles
    for (int32_t y = 0; y < 80; ++y) {
        for (int32_t x = 0; x < 120; ++x) {
            const uint8_t* p = picture->pixel(0, x, y);
            for (int32_t c = 0; c < 3; ++c) {
                ASSERT_EQ(p[c], reference.sample(x, y, c)) << x << "," << y;
            }
            ASSERT_EQ(p[3], 255);
        }
    }
    EXPECT_EQ(params.render_target, int32_t(RenderTarget::offscreen));

    // Twice the size: the centre moves to twice its place; the light around it is the same.
    auto large = PyramidImage::create(240, 160, PictureFormat::rgba8);
    ASSERT_EQ(render_offscreen(host.record(), params, *large, 1), 0);
    const int32_t cx = params.center_px_x, cy = params.center_px_y;
    for (int32_t d = -3; d <= 3; ++d) {
        EXPECT_EQ(large->pixel(0, 2 * cx + d, 2 * cy)[0], reference.sample(cx + d, cy, 0)) << d;
    }

    // A float picture, for a 32-bit image, keeps light above white.
    HostImage float_image = HostImage::make(120, 80, 3, false, SampleType::f32);
    FilterHost float_host(float_image);
    auto hdr = PyramidImage::create(120, 80, PictureFormat::rgba_float);
    ASSERT_EQ(render_offscreen(float_host.record(), params, *hdr, 2), 0);
    float brightest = 0;
    for (int32_t y = 0; y < 80; ++y) {
        for (int32_t x = 0; x < 120; ++x) {
            brightest = std::max(brightest, hdr->pixel_at(0, x, y).red);
        }
    }
    EXPECT_GT(brightest, 1.0f);
}

// A preview's bands share one memo of texture values, filled by whichever worker reaches a
// position first: the light is the same at every thread count and from run to run.
TEST(RenderFlow, BandsSharingTheTextureMemoShadeAlikeAtAnyThreadCount) {
    const ParameterRecord p = lumenfold::testing::default_params();
    const auto t = lumenfold::testing::prepared_sun(p, 6000, 4000);
    const PixelRect area = lumenfold::testing::around_centre(*t, p, 520, 300);
    // Shades the area in bands and keeps every job's cells.
    struct Bands : JobHandler {
        const SunTables* t;
        const ParameterRecord* p;
        const TextureMemo* memo;
        PixelRect area;
        std::vector<JobCell> image;
        void run_job(RenderJob& job) override {
            shade_tile(*t, *p, job.buffer.rect, job.buffer, memo);
        }
        bool runs_in_bands() const override { return true; }
        void run_rows(RenderJob& job, const PixelRect& rows) override {
            shade_tile(*t, *p, rows, job.buffer, memo);
        }
        void finish_job(RenderJob& job) override {
            const PixelRect& r = job.buffer.rect;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    image[size_t(y - area.top) * size_t(area.width()) + size_t(x - area.left)] =
                        *job.buffer.cell(x, y);
                }
            }
        }
    };
    std::vector<JobCell> first;
    for (int32_t threads : {1, 2, 7, 2}) {
        TextureMemo memo;
        ASSERT_TRUE(cover_disc_area(*t, p, area, memo));
        Bands bands;
        bands.t = t.get();
        bands.p = &p;
        bands.memo = &memo;
        bands.area = area;
        bands.image.assign(size_t(area.width()) * size_t(area.height()), JobCell{});
        PoolOptions options;
        options.processors = threads;
        run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), bands, options);
        if (first.empty()) {
            first = bands.image;
        }
        ASSERT_EQ(0, std::memcmp(first.data(), bands.image.data(), first.size() * sizeof(JobCell)))
            << threads << " threads";
    }
}

// The dialog's previews keep the disc's texture values from one render to the next. Starting
// from the default sun each time, each of the 49 settings is changed to another value in its
// range (those that shape the surface among them) and then the halo alone: every preview is
// the same as one made afresh. So are previews panned and zoomed out, whose pixels read other
// texture positions. And the kept values are used: spoiled on purpose, they show in the next
// preview, until a setting of the surface changes.
TEST(RenderFlow, PreviewsKeepingTextureValuesEqualFreshOnes) {
    HostImage image = dusk_sky(480, 320);
    FilterHost host(image);
    // The pane at 100 % around the sun's centre, so that it shows the textured disc.
    constexpr int32_t kPaneWidth = 160, kPaneHeight = 110;
    auto defaults = [] {
        ParameterRecord p = lumenfold::testing::default_params();
        p.pan_x = int32_t(480 * p.x_center) - kPaneWidth / 2;
        p.pan_y = int32_t(320 * p.y_center) - kPaneHeight / 2;
        return p;
    };
    ParameterRecord params = defaults();
    PreviewImage kept;
    auto kept_equals_fresh = [&](int32_t level) {
        ParameterRecord a = params, b = params;
        PreviewImage fresh;
        if (render_preview(host.record(), a, level, kPaneWidth, kPaneHeight, 2, kept) != 0 ||
            render_preview(host.record(), b, level, kPaneWidth, kPaneHeight, 2, fresh) != 0) {
            return false;
        }
        return kept.planes == fresh.planes;
    };
    ASSERT_TRUE(kept_equals_fresh(1)) << "defaults";
    ASSERT_TRUE(kept_equals_fresh(1)) << "defaults again";
    std::mt19937 rng(17);
    const SettingInfo* halo = find_setting("halo_brightness");
    ASSERT_NE(halo, nullptr);
    for (const SettingInfo& setting : scripted_settings()) {
        params = defaults();
        const double before = setting_value(params, setting);
        std::uniform_real_distribution<double> value(setting.minimum, setting.maximum);
        for (int tries = 0; tries < 10 && setting_value(params, setting) == before; ++tries) {
            set_setting_value(params, setting,
                              setting.type == SettingType::floating ? value(rng)
                                                                    : std::round(value(rng)));
        }
        ASSERT_TRUE(kept_equals_fresh(1)) << setting.field;
        set_setting_value(params, *halo, setting_value(params, *halo) == 50 ? 60 : 50);
        ASSERT_TRUE(kept_equals_fresh(1)) << setting.field << ", then the halo";
    }
    params = defaults();
    ASSERT_TRUE(kept_equals_fresh(1));
    params.pan_x += 17;
    ASSERT_TRUE(kept_equals_fresh(1)) << "panned";
    ASSERT_TRUE(kept_equals_fresh(2)) << "zoomed out";

    // Spoiled kept values show while the surface stays the same, and are forgotten once not.
    params = defaults();
    ASSERT_TRUE(kept_equals_fresh(1));
    for (int32_t y = 0; y < kept.height; ++y) {
        for (int32_t x = 0; x < kept.width; ++x) {
            kept.texture_cache->entry(x, y).value ^= 128;
        }
    }
    set_setting_value(params, *halo, setting_value(params, *halo) - 5);
    EXPECT_FALSE(kept_equals_fresh(1)) << "the spoiled values were not used";
    params.sun_swirl_count += 1;
    EXPECT_TRUE(kept_equals_fresh(1)) << "the spoiled values were kept";
}

// On an image large enough for the pane's texture positions to lie close together, the
// previews share one memo of surface values and keep it from one render to the next. Every
// preview equals one made afresh: while the swirls, the smear, the disc's size and the pan
// change (the values kept, or taken into a memo that moved), and when the surface itself
// changes (its seed, its detail), whose old values must not be used.
TEST(RenderFlow, PreviewsKeepingTheSurfaceEqualFreshOnes) {
    HostImage image = dusk_sky(2400, 1600);
    FilterHost host(image);
    constexpr int32_t kPaneWidth = 160, kPaneHeight = 110;
    ParameterRecord params = lumenfold::testing::default_params();
    params.pan_x = int32_t(2400 * params.x_center) - kPaneWidth / 2;
    params.pan_y = int32_t(1600 * params.y_center) - kPaneHeight / 2;
    PreviewImage kept;
    auto kept_equals_fresh = [&] {
        ParameterRecord a = params, b = params;
        PreviewImage fresh;
        if (render_preview(host.record(), a, 1, kPaneWidth, kPaneHeight, 2, kept) != 0 ||
            render_preview(host.record(), b, 1, kPaneWidth, kPaneHeight, 2, fresh) != 0) {
            return false;
        }
        return kept.planes == fresh.planes;
    };
    ASSERT_TRUE(kept_equals_fresh()) << "defaults";
    const struct {
        const char* what;
        int32_t ParameterRecord::*setting;
        int32_t by;
    } steps[] = {
        {"smear", &ParameterRecord::sun_smear, 7},
        {"swirl size", &ParameterRecord::sun_swirl_size, 9},
        {"swirl count", &ParameterRecord::sun_swirl_count, -3},
        {"seed", &ParameterRecord::random_seed, 1},
        {"disc size", &ParameterRecord::sun_radius, 4},
        {"small pan", &ParameterRecord::pan_x, 6},
        {"long pan", &ParameterRecord::pan_y, 90},
        {"detail", &ParameterRecord::sun_detail, -43}, // one octave of detail fewer
        {"smear again", &ParameterRecord::sun_smear, -7},
    };
    for (const auto& step : steps) {
        params.*step.setting += step.by;
        ASSERT_TRUE(kept_equals_fresh()) << step.what;
    }
}
