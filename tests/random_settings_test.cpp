/*
 * Tests the seeded generator and the settings randomiser. RandomSource must give a fixed sequence
 * of values in 0..32767. random_in_range must swap reversed bounds and reach every value in its
 * range. randomise must keep glue and centre, keep its ranges and tie some fields to others, and
 * for one seed produce the pinned values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "settings/random_settings.h"
#include "tests/test_support.h"

using namespace lumenfold;

// Two sources with the same seed must agree draw for draw, and every draw fits in 15 bits.
TEST(RandomSettings, TheGeneratorsSequenceIsFixed) {
    RandomSource a{42}, b{42};
    for (int i = 0; i < 100; ++i) {
        const int32_t v = a.next();
        ASSERT_EQ(v, b.next());
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
    RandomSource one{1};
    EXPECT_EQ(one.next(), 16838); // the classic sequence from seed 1
    EXPECT_EQ(one.next(), 5758);
}

TEST(RandomSettings, RangesMaskAndSwap) {
    RandomSource r{7};
    for (int i = 0; i < 2000; ++i) {
        // Equal bounds give that value on every draw. Reversed bounds (70, 30) behave as 30..70.
        ASSERT_EQ(random_in_range(r, 5, 5), 5);
        const int32_t v = random_in_range(r, 70, 30); // as 30..70
        ASSERT_GE(v, 30);
        ASSERT_LE(v, 70);
    }
    // 0..100 masks the draw with 127 and redraws above 100: every value turns up.
    std::set<int32_t> seen;
    for (int i = 0; i < 20000; ++i) {
        const int32_t v = random_in_range(r, 0, 100);
        ASSERT_LE(v, 100);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 101u);
    // The same draws, computed by hand: bits 4..14 of the draw, masked.
    RandomSource a{99}, b{99};
    // For the range 0..1 the mask is 1, so the expected value is bit 4 of the next draw from the
    // same seed.
    const int32_t expected = (b.next() >> 4) & 1;
    EXPECT_EQ(random_in_range(a, 0, 1), expected);
}

TEST(RandomSettings, RandomiseKeepsGlueAndCentreAndItsOdds) {
    RandomSource r{2026};
    int eclipses = 0, flare_directions = 0;
    for (int i = 0; i < 400; ++i) {
        // Each record starts from the defaults, with glue and centre set to values that randomise
        // must leave as they are.
        ParameterRecord p = lumenfold::testing::default_params();
        p.glue = 13;
        p.x_center = 0.2f;
        p.y_center = 0.9f;
        randomise(r, p);
        ASSERT_EQ(p.glue, 13);
        ASSERT_EQ(p.x_center, 0.2f);
        ASSERT_EQ(p.y_center, 0.9f);
        ASSERT_EQ(p.flare_detail, 25);
        ASSERT_TRUE(p.sun_type == 1 || p.sun_type == 3);
        // The first and third spare colour entries must match halo red and halo blue.
        ASSERT_EQ(p.spare_color_1[0], p.halo_red);
        ASSERT_EQ(p.spare_color_1[2], p.halo_blue);
        ASSERT_LE(p.sun_radius, 50);
        ASSERT_GE(p.master_brightness, 25);
        ASSERT_LE(p.master_brightness, 37);
        ASSERT_GE(p.flare_brightness, 50);
        ASSERT_LE(p.flare_count, 20);
        ASSERT_LE(p.random_seed, 2047);
        ASSERT_EQ(p.flare_z, 0.0f);
        ASSERT_EQ(p.spike_z, 0.0f);
        ASSERT_LE(std::abs(p.flare_x), 0.7f);
        // Eclipse and flare-direction counts are bounded loosely, so a correct generator does not
        // fail on chance.
        eclipses += p.sun_type == 3;
        if (p.flare_x != 0 || p.flare_y != 0) {
            ++flare_directions;
        } else {
            ASSERT_EQ(p.flare_x, 0.0f); // without a drawn direction all three are 0
        }
    }
    EXPECT_GT(eclipses, 5); // about 6 in 101
    EXPECT_LT(eclipses, 50);
    EXPECT_GT(flare_directions, 100); // about 40 in 101
    EXPECT_LT(flare_directions, 220);
}

TEST(RandomSettings, AFixedSeedGivesFixedSettings) {
    RandomSource a{12345}, b{12345};
    ParameterRecord p = lumenfold::testing::default_params();
    ParameterRecord q = lumenfold::testing::default_params();
    randomise(a, p);
    randomise(b, q);
    // Both records must match byte for byte across the whole struct, not only in the named fields.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    // Pinned: a change in the generator or in the order of draws changes these.
    EXPECT_EQ(p.spike_brightness, 61);
    EXPECT_EQ(p.sun_radius, 13);
    EXPECT_EQ(p.random_seed, 494);
    EXPECT_EQ(p.bow_smear, 40);
    EXPECT_EQ(p.flare_radius, 50);
    EXPECT_EQ(p.halo_red, 44032);
}
