#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/spike_run.h"
#include "render/sun_shader.h"
#include "render/sun_tables.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

ParameterRecord defaults() {
    return lumenfold::testing::default_params();
}

// Shades a whole area into one buffer.
struct Shaded {
    Shaded(const ParameterRecord& settings, int32_t w, int32_t h,
           LightDepth depth = LightDepth::depth16)
        : p(settings), t(std::make_unique<SunTables>()), width(w), height(h) {
        SunGeometry g;
        g.width = w;
        g.height = h;
        g.depth = depth;
        EXPECT_EQ(prepare_sun(p, g, *t), 0);
        cells.assign(size_t(w + 2) * size_t(h + 2), JobCell{});
        JobBuffer buffer{cells.data(), w + 2, h + 2, {0, 0, h, w}};
        shade_tile(*t, p, {0, 0, h, w}, buffer);
        k = shade_constants(*t, p);
    }
    const JobCell& at(int32_t x, int32_t y) const {
        return cells[size_t(y + 1) * size_t(width + 2) + size_t(x + 1)];
    }
    ParameterRecord p;
    std::unique_ptr<SunTables> t;
    int32_t width, height;
    std::vector<JobCell> cells;
    ShadeConstants k;
};

// A sun of only its disc: no spikes, flares, halo light or bow.
ParameterRecord disc_only() {
    ParameterRecord p = defaults();
    p.spike_count = 0;
    p.flare_count = 0;
    p.halo_red = p.halo_green = p.halo_blue = 0;
    p.bow_brightness = 0;
    return p;
}

} // namespace

TEST(SunShader, CentreLiesInsideTheDisc) {
    Shaded s(defaults(), 200, 120);
    const JobCell& centre = s.at(int32_t(s.k.cx), int32_t(s.k.cy));
    EXPECT_EQ(centre.aux[kDiscOpennessWord], 0);
    EXPECT_EQ(s.at(0, 0).aux[kDiscOpennessWord], 4);
    EXPECT_EQ(s.k.cx, 130); // trunc(200 × 0.65)
    EXPECT_EQ(s.k.cy, 60);
}

TEST(SunShader, MasterBrightnessZeroIsBlackEverywhere) {
    ParameterRecord p = defaults();
    p.master_brightness = 0;
    for (LightDepth depth : {LightDepth::depth8, LightDepth::depth16, LightDepth::float32}) {
        Shaded s(p, 160, 100, depth);
        for (const JobCell& c : s.cells) {
            ASSERT_EQ(c.colour[0] + c.colour[1] + c.colour[2], 0.0f);
        }
    }
}

TEST(SunShader, RimBlendsInQuarterSteps) {
    ParameterRecord p = disc_only();
    p.sun_type = int32_t(SunType::flat);
    p.master_brightness = 25; // leaves the sum unchanged
    p.sun_red = colour_word(100);
    p.sun_green = colour_word(60);
    p.sun_blue = colour_word(20);
    p.sun_cold_hot = 50;
    Shaded s(p, 300, 200);
    // Flat: the last entry of each ramp, v << 7 | v >> 1.
    const int64_t v = s.t->sun_ramp[0][255];
    const int64_t disc = v << 7 | v >> 1;
    EXPECT_FLOAT_EQ(s.at(int32_t(s.k.cx), int32_t(s.k.cy)).colour[0] * 32768.0f, float(disc));
    int seen[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const JobCell& c = s.at(x, y);
            const int w = c.aux[kDiscOpennessWord];
            if (w >= 1 && w <= 3) {
                ++seen[w];
                ASSERT_FLOAT_EQ(c.colour[0] * 32768.0f, float(disc * (4 - w) / 4)) << w;
            }
        }
    }
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[3], 0);
}

TEST(SunShader, EclipseDiscIsBlackWithLightFromItsEdge) {
    ParameterRecord p = defaults();
    p.sun_type = int32_t(SunType::eclipse);
    p.bow_brightness = 0;
    Shaded s(p, 300, 200);
    int inside = 0;
    float outside_light = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const JobCell& c = s.at(x, y);
            if (c.aux[kDiscOpennessWord] == 0) {
                ++inside;
                ASSERT_EQ(c.colour[0] + c.colour[1] + c.colour[2], 0.0f);
            } else {
                outside_light += c.colour[0];
            }
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside_light, 100.0f);
}

TEST(SunShader, EclipseStillShowsABowInsideTheDisc) {
    ParameterRecord p = defaults();
    p.sun_type = int32_t(SunType::eclipse);
    p.bow_radius = 10; // smaller than the disc
    p.bow_brightness = 100;
    p.spike_count = 0;
    Shaded s(p, 600, 400);
    float inside_light = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const JobCell& c = s.at(x, y);
            if (c.aux[kDiscOpennessWord] == 0) {
                inside_light += c.colour[0] + c.colour[1] + c.colour[2];
            }
        }
    }
    EXPECT_GT(inside_light, 0.5f);
}

TEST(SunShader, FlatDiscHasOneColour) {
    ParameterRecord p = disc_only();
    p.sun_type = int32_t(SunType::flat);
    Shaded s(p, 200, 200);
    const JobCell& centre = s.at(int32_t(s.k.cx), int32_t(s.k.cy));
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const JobCell& c = s.at(x, y);
            if (c.aux[kDiscOpennessWord] == 0) {
                ASSERT_EQ(c.colour[0], centre.colour[0]);
                ASSERT_EQ(c.colour[2], centre.colour[2]);
            }
        }
    }
}

TEST(SunShader, SpikeAndFlareCountsAreClamped) {
    ParameterRecord p = defaults();
    p.spike_count = 255;
    Shaded a(p, 120, 80);
    p.spike_count = 100000;
    Shaded b(p, 120, 80);
    EXPECT_EQ(a.k.spike_n, 255);
    EXPECT_EQ(b.k.spike_n, 255);
    p.flare_count = 5000;
    EXPECT_EQ(Shaded(p, 20, 20).k.flare_n, 100);
    p.spike_count = -3;
    EXPECT_EQ(Shaded(p, 20, 20).k.spike_n, 0);
    for (size_t i = 0; i < a.cells.size(); ++i) {
        ASSERT_EQ(a.cells[i].colour[0], b.cells[i].colour[0]);
    }
}

TEST(SunShader, SpillTurnsBrightLightTowardWhite) {
    struct Case {
        int64_t in[3];
        bool cascade;
        int64_t out[3];
    } cases[] = {
        // Red only: E = 3 × 45, q = 135 × 60 >> 8 = 31, half to each other channel.
        {{300, 100, 100}, true, {300, 115, 115}},
        // Red only, and green passes its own excess on to blue.
        {{300, 250, 100}, true, {300, 265, 125}},
        {{300, 250, 100}, false, {300, 265, 115}},
        // Two over: the third takes all of q (E = 3 × (45 + 45) = 270, q = 63).
        {{300, 300, 0}, true, {300, 300, 63}},
        {{0, 300, 300}, true, {63, 300, 300}},
        // All three over, or none: nothing moves.
        {{300, 300, 300}, true, {300, 300, 300}},
        {{10, 20, 30}, true, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        int64_t v[3] = {c.in[0], c.in[1], c.in[2]};
        spill_light(v, 255, c.cascade);
        EXPECT_EQ(v[0], c.out[0]);
        EXPECT_EQ(v[1], c.out[1]);
        EXPECT_EQ(v[2], c.out[2]);
    }
}

TEST(SunShader, FloatImagesTakeTheSixteenBitScaleWithHeadroom) {
    ParameterRecord p = defaults();
    Shaded s16(p, 240, 160, LightDepth::depth16);
    Shaded s32(p, 240, 160, LightDepth::float32);
    int same = 0, brighter = 0;
    for (size_t i = 0; i < s16.cells.size(); ++i) {
        const float a = s16.cells[i].colour[0], b = s32.cells[i].colour[0];
        if (a < 0.99f) {
            same += a == b;
        } else if (b > 1.0f) {
            ++brighter;
        }
        ASSERT_LE(b, 65535.0f / 32768.0f);
    }
    EXPECT_GT(same, 1000);
    EXPECT_GT(brighter, 0); // values above white survive on float images
}

TEST(SunShader, PreviewZoomAndPanMoveTheCentre) {
    ParameterRecord p = defaults();
    auto t = std::make_unique<SunTables>();
    SunGeometry g;
    g.width = 800;
    g.height = 600;
    g.render_scale = 2;
    g.pan_x = 100;
    g.pan_y = 20;
    ASSERT_EQ(prepare_sun(p, g, *t), 0);
    ShadeConstants k = shade_constants(*t, p);
    EXPECT_EQ(k.cx, (520 - 100) / 2);
    EXPECT_EQ(k.cy, (300 - 20) / 2);
    g.render_scale = 1;
    g.pan_x = g.pan_y = 0;
    g.zoom = 3;
    ASSERT_EQ(prepare_sun(p, g, *t), 0);
    k = shade_constants(*t, p);
    EXPECT_EQ(k.cx, 520 * 3);
}

// A flare whose jittered window starts below angle 0 still draws its light, over the angles
// from 0 to its window's end: with the default settings one of them does.
TEST(SunShader, AFlareStartingBelowZeroStillShines) {
    ParameterRecord p = defaults();
    p.spike_count = 0;
    const Shaded probe(p, 16, 16);
    int32_t below = -1;
    for (int32_t f = 0; f < probe.k.flare_n; ++f) {
        if (probe.t->flare_angles[size_t(f)] < 0) {
            below = f;
            break;
        }
    }
    ASSERT_GE(below, 0) << "no default flare starts below 0";
    p.flare_count = below;
    const Shaded without(p, 240, 160);
    p.flare_count = below + 1;
    const Shaded with(p, 240, 160);
    size_t brighter = 0;
    for (size_t i = 0; i < with.cells.size(); ++i) {
        EXPECT_GE(with.cells[i].colour[0], without.cells[i].colour[0]);
        brighter += with.cells[i].colour[0] > without.cells[i].colour[0];
    }
    EXPECT_GT(brighter, 100u);
}

// The radial table gives what the direct computation gives at every distance: inside the table,
// past the distance where it settles, and past the table's end when a huge image and the widest
// bow make it longer than the table may grow.
TEST(SunShader, RadialTableEqualsTheDirectLight) {
    struct Case {
        const char* name;
        int32_t width, height, render_scale, spike_detail, bow_width;
    };
    const Case cases[] = {
        {"defaults", 600, 400, 1, -1, -1},
        {"preview scale", 6000, 4000, 12, -1, -1},
        {"spike colour never changes", 300, 200, 1, 100, -1},
        {"slowest spike colour", 300, 200, 1, 99, -1},
        {"beyond the table", 40000, 40000, 1, -1, 100},
    };
    for (const Case& c : cases) {
        ParameterRecord p = defaults();
        if (c.spike_detail >= 0) {
            p.spike_detail = c.spike_detail;
        }
        if (c.bow_width >= 0) {
            p.bow_width = c.bow_width;
        }
        auto t = std::make_unique<SunTables>();
        SunGeometry g;
        g.width = c.width;
        g.height = c.height;
        g.render_scale = c.render_scale;
        ASSERT_EQ(prepare_sun(p, g, *t), 0);
        const ShadeConstants k = shade_constants(*t, p);
        ASSERT_FALSE(t->radial.empty()) << c.name;
        const int64_t end = t->radial_settled + 2000;
        int64_t lit = 0;
        for (int64_t F = 0; F < end; F += (F < 300000 ? 1 : 997)) {
            const RadialLight want = radial_light(*t, k, F);
            const RadialLight got = radial_light_at(*t, k, F);
            ASSERT_EQ(0, std::memcmp(&want, &got, sizeof want)) << c.name << " at " << F;
            lit += want.bow[0] != 0 || want.halo[0] != 0;
        }
        EXPECT_GT(lit, 0) << c.name;
        for (int64_t F : {end, end * 7, int64_t(1) << 40}) {
            const RadialLight want = radial_light(*t, k, F);
            const RadialLight got = radial_light_at(*t, k, F);
            EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want)) << c.name << " at " << F;
        }
    }
}

// The light kept for pixels only the halo and the bow light holds the master brightness of the
// settings the tables were prepared with: shading with another brightness (tables kept from a
// render before) lights every pixel as tables prepared with that brightness do.
TEST(SunShader, KeptRingLightServesOnlyItsOwnBrightness) {
    ParameterRecord p = defaults();
    const Shaded dim(
        [&] {
            ParameterRecord q = p;
            q.master_brightness = p.master_brightness / 2;
            return q;
        }(),
        300, 200);
    Shaded kept(p, 300, 200);
    std::vector<JobCell> cells(size_t(302) * 202, JobCell{});
    JobBuffer buffer{cells.data(), 302, 202, {0, 0, 200, 300}};
    shade_tile(*kept.t, dim.p, {0, 0, 200, 300}, buffer);
    int64_t differ_from_bright = 0;
    for (int32_t y = 0; y < 200; ++y) {
        for (int32_t x = 0; x < 300; ++x) {
            const JobCell& got = cells[size_t(y + 1) * 302 + size_t(x + 1)];
            ASSERT_EQ(0, std::memcmp(&got, &dim.at(x, y), sizeof got)) << x << "," << y;
            differ_from_bright += std::memcmp(&got, &kept.at(x, y), sizeof got) != 0;
        }
    }
    EXPECT_GT(differ_from_bright, 30000);
}

// A pixel's light does not depend on how the area around it is cut up: shading a wide area in
// one call (rows longer than the shader's chunks) gives the same cells as shading it in narrow
// strips and in bands of rows.
TEST(SunShader, LightDoesNotDependOnHowTheAreaIsCut) {
    ParameterRecord p = defaults();
    p.spike_count = 100;
    p.flare_count = 100;
    const int32_t w = 700, h = 90;
    const Shaded whole(p, w, h);
    std::vector<JobCell> cells(size_t(w + 2) * size_t(h + 2), JobCell{});
    JobBuffer buffer{cells.data(), w + 2, h + 2, {0, 0, h, w}};
    for (int32_t left = 0; left < w; left += 37) {
        for (int32_t top = 0; top < h; top += 32) {
            shade_tile(*whole.t, p, {top, left, std::min(top + 32, h), std::min(left + 37, w)},
                       buffer);
        }
    }
    int32_t lit = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const JobCell& a = whole.at(x, y);
            const JobCell& b = cells[size_t(y + 1) * size_t(w + 2) + size_t(x + 1)];
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << x << "," << y;
            lit += a.colour[0] > 0;
        }
    }
    EXPECT_GT(lit, w * h / 10);
}

// A memo of texture values shared by the whole area gives the same light as the memos the
// tiles make for themselves, and an area whose positions no memo may hold gets none.
TEST(SunShader, ASharedTextureMemoChangesNothing) {
    const ParameterRecord p = defaults();
    const auto t = lumenfold::testing::prepared_sun(p, 6000, 4000);
    // A preview's pane of the full-size sun around its centre.
    const int32_t w = 300, h = 200;
    const PixelRect area = lumenfold::testing::around_centre(*t, p, w, h);
    TextureMemo shared;
    ASSERT_TRUE(cover_disc_area(*t, p, area, shared));
    auto shade = [&](const TextureMemo* memo, int32_t band) {
        std::vector<JobCell> cells(size_t(w + 2) * size_t(h + 2), JobCell{});
        JobBuffer buffer{cells.data(), w + 2, h + 2, area};
        for (int32_t top = area.top; top < area.bottom; top += band) {
            shade_tile(*t, p, {top, area.left, std::min(top + band, area.bottom), area.right},
                       buffer, memo);
        }
        return cells;
    };
    const std::vector<JobCell> own = shade(nullptr, h), with_shared = shade(&shared, 32);
    ASSERT_EQ(0, std::memcmp(own.data(), with_shared.data(), own.size() * sizeof(JobCell)));
    EXPECT_EQ(own[size_t(h / 2 + 1) * size_t(w + 2) + size_t(w / 2 + 1)].aux[kDiscOpennessWord], 0);

    TextureMemo none;
    EXPECT_FALSE(cover_disc_area(*t, p, {0, 0, 4000, 6000}, none));
}

// A kept memo brings the values of the renders before while the surface stays the same: the
// swirls and the smear change, the area moves a little (the same memo) or far (a new memo that
// took the values of the old where the two overlap). A new surface starts afresh.
TEST(SunShader, AKeptMemoKeepsTheValuesOfOneSurface) {
    ParameterRecord p = defaults();
    auto t = lumenfold::testing::prepared_sun(p, 6000, 4000);
    const PixelRect area = lumenfold::testing::around_centre(*t, p, 300, 200);
    KeptTextureMemo kept;
    const TextureMemo* memo = kept.cover(*t, p, area, nullptr);
    ASSERT_NE(memo, nullptr);
    EXPECT_FALSE(memo->has_value(0, 0));
    memo->texture(*t, 0, 0);
    for (int32_t a = 280; a < 360; ++a) {
        memo->texture(*t, a, 7);
    }
    ASSERT_TRUE(memo->has_value(0, 0));

    p.sun_smear += 5;
    p.sun_swirl_size += 5;
    t = lumenfold::testing::prepared_sun(p, 6000, 4000);
    EXPECT_EQ(kept.cover(*t, p, area, nullptr), memo);
    EXPECT_TRUE(memo->has_value(0, 0));

    // A step aside stays within the memo's box; a long one needs a new memo.
    const PixelRect aside{area.top + 3, area.left + 5, area.bottom + 3, area.right + 5};
    EXPECT_EQ(kept.cover(*t, p, aside, nullptr), memo);
    const PixelRect far{area.top, area.left + 150, area.bottom, area.right + 150};
    const TextureMemo* moved = kept.cover(*t, p, far, nullptr);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, memo);
    for (int32_t a = 280; a < 360; ++a) {
        ASSERT_TRUE(moved->has_value(a, 7)) << "taken from the old memo";
        ASSERT_EQ(moved->texture(*t, a, 7), sun_texture(*t, a, 7)) << a;
    }

    p.random_seed += 1;
    t = lumenfold::testing::prepared_sun(p, 6000, 4000);
    const TextureMemo* fresh = kept.cover(*t, p, far, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->has_value(300, 7)) << "another surface";

    // No memo where the area has no textured disc.
    p.sun_type = int32_t(SunType::flat);
    EXPECT_EQ(kept.cover(*t, p, far, nullptr), nullptr);
}

// One spike's light over a run of columns, in lanes and column by column: runs that light every
// column (the lanes' share), of lengths around whole vectors, with steps of either sign and
// none, reaching the spike's edges across (±300) and along (±32512); and runs that leave it
// part-way or miss it (which the reference takes), on every instruction set.
TEST(SunShader, SpikeRunsInLanesAddWhatTheReferenceAdds) {
    std::array<int32_t, kSpikeProfileSize> profile{};
    for (int32_t i = 0; i < kSpikeProfileSize; ++i) {
        profile[size_t(i)] = (i * i * 731 + i * 17) % 65536;
    }
    // The light of the spike's middle column, worked by hand.
    int32_t middle = 5;
    spike_run({0, 3, 0, 100}, profile.data(), 1, &middle);
    EXPECT_EQ(middle, 5 + ((255 * profile[300]) >> 8));

    struct Case {
        SpikeRun run;
        int32_t count;
    };
    std::vector<Case> cases;
    std::mt19937 rng(11);
    for (const int32_t count : {1, 2, 3, 7, 15, 16, 17, 37, 64, 255, 256}) {
        const int64_t n = std::max(count - 1, 1);
        cases.push_back({{300, 0, -32512, 0}, count});
        cases.push_back({{300, 600 / n, 32512, 65024 / n}, count});
        cases.push_back({{-300, -600 / n, -32512, -65024 / n}, count});
        cases.push_back({{301, 1, 0, 0}, count});      // enters the spike one column late
        cases.push_back({{0, 0, 32400, -200}, count}); // leaves the far end part-way
        cases.push_back({{-300, 7, 0, 0}, count});     // crosses it
        cases.push_back({{5000, 3, 40000, 2}, count}); // misses it
        for (int i = 0; i < 20; ++i) {
            std::uniform_int_distribution<int64_t> across(-300, 300), along(-32512, 32512);
            const int64_t a0 = across(rng), a1 = across(rng), l0 = along(rng), l1 = along(rng);
            cases.push_back({{a0, (a0 - a1) / n, l0, (l0 - l1) / n}, count});
        }
    }
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        std::uniform_int_distribution<int32_t> start(0, 1 << 20);
        for (const Case& c : cases) {
            std::vector<int32_t> want(size_t(c.count)), got;
            for (int32_t& v : want) {
                v = start(rng);
            }
            got = want;
            spike_run_scalar(c.run, profile.data(), c.count, want.data());
            spike_run(c.run, profile.data(), c.count, got.data());
            ASSERT_EQ(want, got) << isa << ": across " << c.run.across << " step "
                                 << c.run.across_step << ", along " << c.run.along << " step "
                                 << c.run.along_step << ", " << c.count << " columns";
        }
    }));
}
