/*
 * Checks the tables prepare_sun fills from a parameter record, and the small helpers behind them,
 * against values worked out by hand or by naive loops. Most tests build fresh tables through
 * prepared(), change one or two settings, prepare again and compare entries, so each test depends
 * only on the record it passes in. Helpers such as fade_at, slider_pixels, ramp_lookup,
 * pad_direction and triangle_weight_sum are called directly with no tables at all. The noise
 * source and the spectral locus are constant tables, checked without preparing anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "render/sun_prepare_steps.h"
#include "render/sun_tables.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

ParameterRecord defaults() {
    return lumenfold::testing::default_params();
}

// Prepares tables for a width × height area at the given render scale; a nonzero result from
// prepare_sun is recorded as a failure, but the tables are still returned so the calling test goes
// on.
std::unique_ptr<SunTables> prepared(const ParameterRecord& p, int32_t w = 600, int32_t h = 400,
                                    int32_t scale = 1) {
    auto t = std::make_unique<SunTables>();
    SunGeometry g;
    g.width = w;
    g.height = h;
    g.render_scale = scale;
    EXPECT_EQ(prepare_sun(p, g, *t), 0);
    return t;
}

// The direction of spike k, in radians, from its across factors.
double spike_angle(const SunTables& t, int k) {
    // atan2 gives the angle in (−π, π]; callers fold differences by π, since a spike and its
    // reverse lie on one axis.
    return std::atan2(double(t.spike_axes[1][size_t(k)]), double(t.spike_axes[0][size_t(k)]));
}

} // namespace

TEST(SunTables, NoiseSourceHasItsFixedProperties) {
    // Pins the noise source by its number of distinct entries, its largest value and its first and
    // last eight entries, so any change to the table shows here.
    std::set<int> distinct(kNoiseSource.begin(), kNoiseSource.end());
    EXPECT_EQ(distinct.size(), 1345u);
    EXPECT_LE(*std::max_element(kNoiseSource.begin(), kNoiseSource.end()), 2047);
    const uint16_t first[] = {1317, 807, 1939, 1586, 314, 127, 1935, 1264};
    const uint16_t last[] = {846, 557, 4, 1845, 955, 26, 391, 1023};
    EXPECT_TRUE(std::equal(std::begin(first), std::end(first), kNoiseSource.begin()));
    EXPECT_TRUE(std::equal(std::begin(last), std::end(last), kNoiseSource.end() - 8));
}

// The fade curve the surface noise interpolates with is smoothstep in whole numbers: the
// prepared table (the double-precision product) and fade_at, which the noise's lanes compute
// instead of reading the table, agree at every entry.
TEST(SunTables, FadeCurveIsSmoothstepInWholeNumbers) {
    const auto t = prepared(defaults());
    for (int32_t i = 0; i < kFadeSize; ++i) {
        ASSERT_EQ(t->fade_curve[size_t(i)], fade_at(i)) << i;
    }
    // On the 512 scale, 128 is x = 0.25, where 3x² − 2x³ = 0.15625; 256 is the midpoint, which
    // smoothstep maps to itself; 511 stays just under 512 and comes to 511.
    EXPECT_EQ(fade_at(0), 0);
    EXPECT_EQ(fade_at(128), 80); // 0.15625 × 512
    EXPECT_EQ(fade_at(256), 256);
    EXPECT_EQ(fade_at(511), 511);
}

TEST(SunTables, SpectralLocusIsTheStandardObserver) {
    EXPECT_DOUBLE_EQ(kSpectralLocus[0].x, 0.17411); // 380 nm
    EXPECT_DOUBLE_EQ(kSpectralLocus[0].y, 0.00496);
    EXPECT_DOUBLE_EQ(kSpectralLocus[35].x, 0.33736); // 555 nm
    EXPECT_DOUBLE_EQ(kSpectralLocus[35].y, 0.65885);
    EXPECT_DOUBLE_EQ(kSpectralLocus[80].x, 0.73469); // 780 nm
}

// The setting is squared over 10000 and scaled by the smaller side: 38 gives 1444 / 10000 × 400 =
// 57.76, kept as 57; 50 gives 0.25 × 400 = 100.
TEST(SunTables, SliderPixelsGrowWithTheSquareOfTheSetting) {
    EXPECT_EQ(slider_pixels(100, 600, 400), 400); // the smaller side
    EXPECT_EQ(slider_pixels(38, 600, 400), 57);   // 144 / 1000 × 400
    EXPECT_EQ(slider_pixels(50, 600, 400), 100);
    EXPECT_EQ(slider_pixels(0, 600, 400), 1); // at least one pixel
    EXPECT_EQ(slider_pixels(INT32_MAX, 600, 400), INT32_MAX);
}

TEST(SunTables, RampLookupInterpolatesBetweenEntries) {
    Ramp ramp{};
    for (int i = 0; i < kRampSize; ++i) {
        // Entries rise by 10, so each expected value reads as 128 times an entry.
        ramp[size_t(i)] = i * 10;
    }
    pad_ramp(ramp);
    // The result is 128 times the entry; the index is taken from v + 1, so at v = 127 (and
    // every 128th value) it already points one entry on.
    struct Case {
        int32_t v;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {-500, 0},
        {64, 64 * 10},
        {126, 126 * 10},
        {127, 1 * 10 + 127 * 20},
        {128, 128 * 10},
        {32767, 128 * 2550}, // entries 256 and 257 are the padding: entry 255
        {32768, 128 * 2550},
        {65536, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ramp_lookup(ramp, c.v), c.expected) << c.v;
    }
    // Above 65535 the index wraps around the table, as the masking of the index says.
    EXPECT_EQ(ramp_lookup(ramp, 65536 + 128), 128 * 10);
}

// Halo brightness 50, spike gamma 25 and cold/hot 50 each put their exponent at 1, so every ramp
// can be rebuilt from plain powers of the index below.
TEST(SunTables, GammaSettingsAtTheirNeutralPoints) {
    ParameterRecord p = defaults();
    p.halo_brightness = 50;
    p.spike_gamma = 25;
    p.sun_cold_hot = 50;
    auto t = prepared(p);
    // Halo colours enter as their top eight bits, sun colours shifted right by seven.
    const int red8 = p.halo_red >> 8, green8 = p.halo_green >> 8, blue8 = p.halo_blue >> 8;
    const int sr = p.sun_red >> 7, sg = p.sun_green >> 7, sb = p.sun_blue >> 7;
    for (int i = 0; i < kRampSize; ++i) {
        // Exponent 1: the weight is the intensity itself, i / 256.
        const double w = i / 256.0;
        // The three halo channels take the intensity to the first, second and third power, halved,
        // then times the weight.
        EXPECT_EQ(t->halo_ramp[0][size_t(i)], int(((i * red8) >> 1) * w)) << i;
        EXPECT_EQ(t->halo_ramp[1][size_t(i)], int((((i * i / 256) * green8) >> 1) * w)) << i;
        EXPECT_EQ(t->halo_ramp[2][size_t(i)], int((((i * i * i / 65536) * blue8) >> 1) * w)) << i;
        EXPECT_EQ(t->sun_ramp[0][size_t(i)], (i * sr) >> 8) << i;
        EXPECT_EQ(t->sun_ramp[1][size_t(i)], i * sg / 256) << i;
        EXPECT_EQ(t->sun_ramp[2][size_t(i)], (i * sb) >> 8) << i;
    }
    for (int i = 0; i < kSpikeProfileSize; ++i) {
        ASSERT_EQ(t->spike_profile[size_t(i)], i) << "linear profile at " << i;
    }
    // The values fit i² / 300: 150 gives 75, 30 gives 3, and 300 stays 300.
    p.spike_gamma = 50; // exponent 2
    t = prepared(p);
    EXPECT_EQ(t->spike_profile[150], 75);
    EXPECT_EQ(t->spike_profile[30], 3);
    EXPECT_EQ(t->spike_profile[300], 300);
}

// Cold/hot at 0 bends the red channel to the cube i³ >> 16 and leaves blue linear; at 100 it bends
// blue and leaves red linear.
TEST(SunTables, ColdAndHotSunsBendOneChannel) {
    ParameterRecord p = defaults();
    const int sr = p.sun_red >> 7, sb = p.sun_blue >> 7;
    p.sun_cold_hot = 0;
    auto cold = prepared(p);
    p.sun_cold_hot = 100;
    auto hot = prepared(p);
    for (int i = 0; i < kRampSize; ++i) {
        const int cube = (i * i * i) >> 16;
        EXPECT_EQ(cold->sun_ramp[0][size_t(i)], cube * sr / 256) << i;
        EXPECT_EQ(cold->sun_ramp[2][size_t(i)], (i * sb) >> 8) << i;
        EXPECT_EQ(hot->sun_ramp[2][size_t(i)], cube * sb / 256) << i;
        EXPECT_EQ(hot->sun_ramp[0][size_t(i)], (i * sr) >> 8) << i;
    }
}

TEST(SunTables, TheSeedDecidesEveryRandomChoice) {
    ParameterRecord p = defaults();
    auto a = prepared(p);
    auto b = prepared(p);
    p.random_seed = 204;
    auto c = prepared(p);
    // Two preparations of one record agree field by field; a different seed changes each seeded
    // layout checked below.
    EXPECT_EQ(a->noise_perm, b->noise_perm);
    EXPECT_EQ(a->flare_angles, b->flare_angles);
    EXPECT_EQ(a->spike_axes, b->spike_axes);
    EXPECT_EQ(a->swirl_centres, b->swirl_centres);
    EXPECT_NE(a->flare_angles, c->flare_angles);
    EXPECT_NE(a->spike_axes, c->spike_axes);
    EXPECT_NE(a->swirl_centres, c->swirl_centres);
    // Only the low 16 bits of the seed count.
    p.random_seed = 203 + 65536;
    EXPECT_EQ(prepared(p)->noise_perm, a->noise_perm);
}

TEST(SunTables, PadsAtTheirLimitsAlignSpikesAndFlares) {
    ParameterRecord p = defaults();
    p.flare_x = 0.94f; // the flare pad steers the spikes: from about 0.93 they are parallel
    p.flare_y = 0.0f;
    p.spike_x = 0.0f;
    p.spike_y = 0.91f; // the spike pad steers the flares: from 0.91 even ones coincide
    auto t = prepared(p);
    for (int k = 1; k < kSpikeAxes; ++k) {
        // std::remainder by π folds the difference into [−π/2, π/2], so opposite directions count
        // as parallel.
        const double d = std::remainder(spike_angle(*t, k) - spike_angle(*t, 0), M_PI);
        EXPECT_NEAR(d, 0.0, 0.02) << k;
    }
    for (int k = 2; k < kFlareAngles; ++k) {
        EXPECT_EQ(t->flare_angles[size_t(k)], t->flare_angles[size_t(k % 2)]) << k;
    }
    // Modulo 16384 the odd flare angle sits 8192 steps, half that range, from the even one.
    EXPECT_EQ((t->flare_angles[1] - t->flare_angles[0] + 16384) % 16384, 8192);

    // With both pads at their centres, spikes and flares spread all around.
    p.flare_x = p.flare_y = p.spike_x = p.spike_y = 0.0f;
    t = prepared(p);
    double spread = 0;
    for (int k = 1; k < kSpikeAxes; ++k) {
        spread = std::max(spread,
                          std::abs(std::remainder(spike_angle(*t, k) - spike_angle(*t, 0), M_PI)));
    }
    EXPECT_GT(spread, 1.0);
    std::set<int> even;
    for (int k = 0; k < kFlareAngles; k += 2) {
        even.insert(t->flare_angles[size_t(k)]);
    }
    // With centred pads the even flares take more than 40 different angles.
    EXPECT_GT(even.size(), 40u);
}

TEST(SunTables, PadDirections) {
    struct Case {
        float x, y;
        int32_t degrees;
    } cases[] = {{0, 0, 270}, {1, 0, 0}, {-1, 0, 180}, {0, 1, 90}, {0, -1, 270}, {0.5f, 0.5f, 45}};
    for (const Case& c : cases) {
        EXPECT_EQ(pad_direction(c.x, c.y).degrees, c.degrees) << c.x << "," << c.y;
    }
    EXPECT_FLOAT_EQ(pad_direction(0.6f, -0.8f).length, 1.0f);
    EXPECT_EQ(pad_direction(NAN, INFINITY).length, 0.0f); // a length of NaN counts as none
}

TEST(SunTables, BowSpectrumFlipsAndSmears) {
    ParameterRecord p = defaults();
    p.flip_bow = 0;
    p.bow_smear = 0;
    auto plain = prepared(p);
    p.flip_bow = 1;
    auto flipped = prepared(p);
    for (int c = 0; c < 3; ++c) {
        // Flipping must reverse each channel's spectrum entry for entry.
        auto reversed = plain->bow_spectrum[size_t(c)];
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(flipped->bow_spectrum[size_t(c)], reversed);
        for (int e = kBowSpectrumSize; e < kBowRampSize; ++e) {
            EXPECT_EQ(plain->bow_ramp[size_t(c)][size_t(e)], 0) << e; // dark beyond the bow
        }
    }
    p.bow_smear = 94;
    auto smeared = prepared(p);
    EXPECT_GT(smeared->bow_ramp[0][150], 0); // smearing spreads the bow outward
}

TEST(SunTables, TriangleWeightsMatchTheirSum) {
    // The naive loop adds max(0, h − |d|) over every d from lo to hi; hi starts two below lo so
    // empty ranges, which must give 0, are covered, as are h = 0 and ranges on both sides of zero.
    for (int64_t h : {0, 1, 2, 5, 50}) {
        for (int64_t lo = -60; lo <= 60; lo += 7) {
            for (int64_t hi = lo - 2; hi <= 60; hi += 5) {
                int64_t naive = 0;
                for (int64_t d = lo; d <= hi; ++d) {
                    naive += std::max<int64_t>(0, h - std::abs(d));
                }
                ASSERT_EQ(triangle_weight_sum(lo, hi, h), naive) << lo << " " << hi << " " << h;
            }
        }
    }
}

TEST(SunTables, DiffractionRunsFromPlainToSpectral) {
    ParameterRecord p = defaults();
    p.spike_diffraction = 0;
    auto plain = prepared(p);
    // With no diffraction every entry is the green top byte times 255 / 256, scaled by the spike
    // brightness percentage, so the whole ramp is flat.
    const int expected = (255 * (p.spike_green >> 8) >> 8) * p.spike_brightness / 100;
    for (int d = 0; d < kDiffractionSize; ++d) {
        ASSERT_EQ(plain->diffraction_ramp[1][size_t(d)], expected) << d;
    }
    p.spike_diffraction = 100;
    auto spectral = prepared(p);
    const auto& g = spectral->diffraction_ramp[1];
    // Full diffraction must make the green ramp vary, so its smallest and largest entries differ.
    EXPECT_NE(*std::min_element(g.begin(), g.end()), *std::max_element(g.begin(), g.end()));
}
