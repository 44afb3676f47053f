#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "render/swirl_push.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

SwirlField random_field(std::mt19937& rng, int32_t count, int64_t radius, float gain,
                        int32_t spread) {
    SwirlField f;
    f.count = count;
    f.radius = radius;
    f.gain = gain;
    std::uniform_int_distribution<int32_t> centre(-spread, spread), bit(0, 1);
    for (int32_t n = 0; n < count; ++n) {
        f.centre_x[n] = centre(rng);
        f.centre_y[n] = centre(rng);
        f.outward[n] = bit(rng);
        f.radial[n] = bit(rng);
    }
    return f;
}

// The positions a field is tried at: random ones around the centres, the centres themselves,
// points at and just inside the radius on an axis and a diagonal, and the ends of the range.
std::vector<std::pair<int32_t, int32_t>> positions(std::mt19937& rng, const SwirlField& f,
                                                   int32_t spread) {
    std::vector<std::pair<int32_t, int32_t>> at;
    std::uniform_int_distribution<int32_t> near(-spread, spread);
    for (int i = 0; i < 400; ++i) {
        at.emplace_back(near(rng), near(rng));
    }
    const int32_t r = int32_t(std::clamp<int64_t>(f.radius, -(1 << 30), 1 << 30));
    for (int32_t n = 0; n < f.count; n += 7) {
        const int32_t x = f.centre_x[n], y = f.centre_y[n];
        for (int32_t d : {0, 1, r - 1, r, r / 2}) {
            at.emplace_back(x + d, y);
            at.emplace_back(x, y - d);
            at.emplace_back(x + d, y + d);
        }
    }
    for (int32_t v : {1 << 30, -(1 << 30), (1 << 30) + 1, INT32_MAX, INT32_MIN}) {
        at.emplace_back(v, 0);
        at.emplace_back(0, v);
    }
    return at;
}

} // namespace

// The offsets a swirl field gives positions, taken a vector of positions at a time, equal the
// reference's, which adds up each position's pushes in turn: for fields from the usual to the
// absurd (radius 1 or negative, radii on both sides of where the lanes stop being used, a huge
// gain that sends sums to infinity and then NaN, which must truncate as the reference
// truncates), at positions around the swirls' centres and radii and at the ends of the range,
// in groups of every size around the vector widths, on every instruction set.
TEST(SwirlOffsets, LanesEqualTheReferenceOnEveryInstructionSet) {
    struct Case {
        const char* name;
        int32_t count;
        int64_t radius;
        float gain;
        int32_t spread;
    };
    const Case cases[] = {
        {"usual", 26, 2764, 33.0f / (2764.0f * 2764.0f), 4000},
        {"every swirl", 100, 900, 0.01f, 3000},
        {"strong", 60, 900, 40.0f, 1500},
        {"largest offsets kept as floats", 100, 900, 0.094f, 1500},
        {"radius 1", 100, 1, 5.0f, 3},
        {"negative radius", 40, -7, 1.0f, 50},
        {"huge gain", 30, 500, 3e38f, 800},
        {"widest lanes radius", 20, int64_t(1) << 24, 1e-9f, 1 << 25},
        {"beyond the lanes", 20, (int64_t(1) << 24) + 1, 1e-9f, 1 << 25},
        {"one swirl", 1, 300, 0.5f, 400},
    };
    int64_t offsets_seen = 0;
    for (const Case& c : cases) {
        std::mt19937 rng(99);
        const SwirlField field = random_field(rng, c.count, c.radius, c.gain, c.spread);
        const auto at = positions(rng, field, c.spread);
        std::vector<int32_t> a, b;
        for (const auto& [x, y] : at) {
            a.push_back(x);
            b.push_back(y);
        }
        const int32_t n = int32_t(a.size());
        std::vector<int32_t> want_x(a.size()), want_y(a.size());
        swirl_offsets_scalar(field, a.data(), b.data(), n, want_x.data(), want_y.data());
        ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
            for (int32_t group : {1, 37, 200}) {
                for (int32_t first = 0; first < n; first += group) {
                    const int32_t count = std::min(group, n - first);
                    int32_t got_x[200], got_y[200];
                    swirl_offsets(field, a.data() + first, b.data() + first, count, got_x, got_y);
                    for (int32_t i = 0; i < count; ++i) {
                        ASSERT_EQ(want_x[size_t(first + i)], got_x[i])
                            << c.name << " on " << isa << " at " << a[size_t(first + i)] << ","
                            << b[size_t(first + i)];
                        ASSERT_EQ(want_y[size_t(first + i)], got_y[i])
                            << c.name << " on " << isa << " at " << a[size_t(first + i)] << ","
                            << b[size_t(first + i)];
                        offsets_seen += want_x[size_t(first + i)] != 0;
                    }
                }
            }
        }));
    }
    EXPECT_GT(offsets_seen, 1000);
}

// Where the lanes are used and where the reference takes over.
TEST(SwirlPushes, LanesOnlyWhereTheirResultIsProven) {
    SwirlField f;
    f.count = 3;
    f.radius = int64_t(1) << 24;
    EXPECT_TRUE(swirl_pushes_in_lanes(f, 1 << 30, -(1 << 30)));
    EXPECT_FALSE(swirl_pushes_in_lanes(f, (1 << 30) + 1, 0));
    EXPECT_FALSE(swirl_pushes_in_lanes(f, 0, INT32_MIN));
    f.radius = (int64_t(1) << 24) + 1;
    EXPECT_FALSE(swirl_pushes_in_lanes(f, 0, 0));
    f.radius = -(int64_t(1) << 24) - 1;
    EXPECT_FALSE(swirl_pushes_in_lanes(f, 0, 0));
}

// Where the lanes keep offsets as floats: pushes that cannot add up to 2^24 (the usual sun's,
// and 100 swirls of radius 900 up to a gain a little under 0.1), but not larger ones, nor a
// gain that is not a number.
TEST(SwirlPushes, OffsetsKeptAsFloatsOnlyWhileTheyStaySmall) {
    struct Case {
        int32_t count;
        int64_t radius;
        float gain;
        bool small;
    };
    const Case cases[] = {
        {26, 2764, 33.0f / (2764.0f * 2764.0f), true},
        {100, 900, 0.094f, true},
        {100, 900, 0.1f, false},
        {60, 900, 40.0f, false},
        {1, 1, 1e6f, true},
        {1, 1, 1e7f, false},
        {3, 100, std::numeric_limits<float>::infinity(), false},
        {3, 100, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        SwirlField f;
        f.count = c.count;
        f.radius = c.radius;
        f.gain = c.gain;
        EXPECT_EQ(swirl_offsets_stay_small(f), c.small) << c.count << " × " << c.gain;
    }
}
