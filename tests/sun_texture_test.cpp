#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "render/sun_tables.h"
#include "render/sun_texture.h"
#include "render/surface_run.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

struct Prepared {
    explicit Prepared(ParameterRecord settings, int32_t w = 1200, int32_t h = 800)
        : p(settings), t(std::make_unique<SunTables>()) {
        SunGeometry g;
        g.width = w;
        g.height = h;
        EXPECT_EQ(prepare_sun(p, g, *t), 0);
    }
    ParameterRecord p;
    std::unique_ptr<SunTables> t;
};

ParameterRecord defaults() {
    return lumenfold::testing::default_params();
}

} // namespace

TEST(SunTexture, LatticeNoiseStaysInItsRange) {
    Prepared s(defaults());
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int i = 0; i < 20000; ++i) {
        const int32_t v =
            lattice_noise(*s.t, i < 10000 ? i * 37 - 100000 : any(rng), any(rng), any(rng));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, -8192);
    EXPECT_LE(hi, 8064);
    EXPECT_LT(lo, -4000); // and it uses the range
    EXPECT_GT(hi, 4000);
}

TEST(SunTexture, WithoutSwirlsCountAndSmearDoNothing) {
    ParameterRecord p = defaults();
    p.vortices = 0;
    p.monopoles = 0;
    Prepared a(p);
    p.sun_swirl_count = 100;
    p.sun_smear = 100;
    Prepared b(p);
    for (int32_t v = -300; v <= 300; v += 23) {
        for (int32_t u = -300; u <= 300; u += 19) {
            const int32_t plain = std::clamp(sun_texture(*a.t, u, v), 0, 255);
            ASSERT_EQ(sun_texture_at(*a.t, a.p, u, v), plain);
            ASSERT_EQ(sun_texture_at(*b.t, b.p, u, v), plain);
        }
    }
}

TEST(SunTexture, SwirlsWithoutCountOrSmearLeaveThePlainTexture) {
    for (auto change : {+[](ParameterRecord& p) { p.sun_swirl_count = 0; },
                        +[](ParameterRecord& p) {
                            p.sun_smear = 0;
                        }}) {
        ParameterRecord p = defaults();
        p.vortices = 1;
        p.monopoles = 1;
        change(p);
        Prepared s(p);
        for (int32_t v = -200; v <= 200; v += 13) {
            for (int32_t u = -200; u <= 200; u += 11) {
                ASSERT_EQ(sun_texture_at(*s.t, s.p, u, v),
                          std::clamp(sun_texture(*s.t, u, v), 0, 255));
            }
        }
    }
}

TEST(SunTexture, SwirlsMoveTheTexture) {
    ParameterRecord p = defaults();
    Prepared s(p);
    int moved = 0;
    for (int32_t v = -200; v <= 200; v += 13) {
        for (int32_t u = -200; u <= 200; u += 11) {
            moved += sun_texture_at(*s.t, s.p, u, v) != std::clamp(sun_texture(*s.t, u, v), 0, 255);
        }
    }
    EXPECT_GT(moved, 100);
}

TEST(SunTexture, NoPushAtASwirlsCentre) {
    ParameterRecord p = defaults();
    p.sun_swirl_count = 1;
    Prepared s(p);
    const int32_t hx = s.t->swirl_centres[0][0], hy = s.t->swirl_centres[0][1];
    EXPECT_EQ(sun_texture_at(*s.t, s.p, hx, hy), std::clamp(sun_texture(*s.t, hx, hy), 0, 255));
}

TEST(SunTexture, SmearAveragesAlongTheLine) {
    ParameterRecord p = defaults();
    Prepared s(p);
    // 1200 × 800: z = 0.35 / 0.8 = 0.4375, which in floating point falls a hair short, so
    // 16 z truncates to 6.
    ASSERT_EQ(s.t->smear_step, 6);
    EXPECT_EQ(smear_sample(*s.t, 40, 7, 40, 7), sun_texture(*s.t, 40, 7));
    // A horizontal walk visits the start and every sixth position until it reaches or passes
    // the end: 10, 16, 22, 28, and overshoots by less than a step: 9, 15, 21, 27, 33.
    const auto T = [&](int32_t a) {
        return int64_t(sun_texture(*s.t, a, -4));
    };
    EXPECT_EQ(smear_sample(*s.t, 10, -4, 28, -4), int32_t((T(10) + T(16) + T(22) + T(28)) / 4));
    EXPECT_EQ(smear_sample(*s.t, 9, -4, 29, -4),
              int32_t((T(9) + T(15) + T(21) + T(27) + T(33)) / 5));
    const int64_t back = T(28) + T(22) + T(16) + T(10);
    EXPECT_EQ(smear_sample(*s.t, 28, -4, 10, -4), int32_t(back / 4));
}

TEST(SunTexture, MemoGivesTheSameValues) {
    ParameterRecord p = defaults();
    p.monopoles = 1;
    Prepared s(p);
    TextureMemo memo;
    ASSERT_TRUE(memo.cover(-50, -50, 50, 50));
    // The swirls of a box that holds the positions give the same values as all of them, and
    // a small box away from the centre needs only some.
    const SwirlField swirls = swirls_near(*s.t, s.p, -120, -120, 120, 120);
    for (int32_t v = -120; v <= 120; v += 7) {
        for (int32_t u = -120; u <= 120; u += 9) {
            ASSERT_EQ(sun_texture_at(*s.t, s.p, u, v, memo, swirls),
                      sun_texture_at(*s.t, s.p, u, v));
            const SwirlField own = swirls_near(*s.t, s.p, u, v, u, v);
            ASSERT_EQ(sun_texture_at(*s.t, s.p, u, v, memo, own), sun_texture_at(*s.t, s.p, u, v));
        }
    }
    EXPECT_LT(swirls_near(*s.t, s.p, 900, 900, 910, 910).count, s.p.sun_swirl_count);
    EXPECT_FALSE(memo.cover(10, 10, 5, 5));
}

// A run of the surface worked out in lanes equals the surface position by position, for every
// number of detail octaves, at runs across the lattice's cell edges of every octave, far out
// and at the ends of the 32-bit range, on every instruction set.
TEST(SunTexture, SurfaceRunsEqualTheSurfaceOnEveryInstructionSet) {
    Prepared s(defaults());
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX - kSurfaceRun + 1);
    std::vector<std::pair<int32_t, int32_t>> starts;
    for (int32_t edge : {0, 8, 16, 32, 64, 128, 512, 1024, 4096}) {
        for (int32_t k : {-3, -1, 1, 5}) {
            starts.emplace_back(edge * k - 7, edge * k + 3);
        }
    }
    for (int i = 0; i < 300; ++i) {
        starts.emplace_back(any(rng), any(rng));
    }
    starts.emplace_back(INT32_MIN, INT32_MIN);
    starts.emplace_back(INT32_MAX - kSurfaceRun + 1, INT32_MAX);
    for (int32_t octaves : {0, 1, 2}) {
        s.t->detail_octaves = octaves;
        ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
            for (const auto& [a0, b] : starts) {
                int32_t want[kSurfaceRun], got[kSurfaceRun];
                surface_run_scalar(*s.t, a0, b, want);
                surface_run(*s.t, a0, b, got);
                for (int32_t i = 0; i < kSurfaceRun; ++i) {
                    ASSERT_EQ(want[i], got[i]) << isa << ", " << octaves << " octaves, at " << a0
                                               << " + " << i << ", " << b;
                }
            }
        }));
    }
}

// The memo computes a cell's neighbours along its row with it (or, told not to, the cell
// alone): every cell of boxes whose width is no multiple of the run, and of a box at the end of
// the 32-bit range (where the runs would pass it), holds the surface's value, read in any
// order. With kept memory, each memo takes the block the one before gave back (where that one
// wrote other positions' values), and the block goes back zeroed again.
TEST(SunTexture, MemoRunsKeepEveryCellsOwnValue) {
    Prepared s(defaults());
    struct Box {
        int64_t a0, b0, a1, b1;
    };
    const Box boxes[] = {{-300, 10, 299, 12},
                         {-1000003, 77, -1000003 + 36, 81},
                         {5, -9, 5, -9},
                         {INT32_MAX - 20, INT32_MIN, INT32_MAX, INT32_MIN + 2}};
    MemoPages kept;
    for (MemoPages* pages : {static_cast<MemoPages*>(nullptr), &kept}) {
        for (const bool runs : {true, false}) {
            for (const Box& box : boxes) {
                TextureMemo memo;
                ASSERT_TRUE(memo.cover(box.a0, box.b0, box.a1, box.b1, runs, pages));
                std::vector<std::pair<int32_t, int32_t>> cells;
                for (int64_t b = box.b0; b <= box.b1; ++b) {
                    for (int64_t a = box.a0; a <= box.a1; ++a) {
                        cells.emplace_back(int32_t(a), int32_t(b));
                    }
                }
                std::shuffle(cells.begin(), cells.end(), std::mt19937(3));
                for (int pass = 0; pass < 2; ++pass) {
                    for (const auto& [a, b] : cells) {
                        ASSERT_EQ(memo.texture(*s.t, a, b), sun_texture(*s.t, a, b))
                            << a << ", " << b;
                    }
                }
            }
        }
    }
    size_t capacity = 0;
    const auto* block = static_cast<const uint8_t*>(kept.take(1, capacity));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + capacity, 0), ptrdiff_t(capacity));
    kept.give_back(const_cast<uint8_t*>(block), capacity);
}

// The memo's own walk averages the same cells as the plain walk: walks of every direction and
// length, inside the memo's box and leaving it across the side (which the memo declines and the
// plain walk takes), at the one-position step it serves. Read through kept cell offsets too:
// walks of one extent again and again, from cells computed or not yet, through memos of two
// widths taking turns with the same patterns, and more extents than the patterns keep at once.
TEST(SunTexture, MemoWalkAveragesWhatThePlainWalkDoes) {
    Prepared s(defaults(), 6000, 4000);
    ASSERT_EQ(s.t->smear_step, 1);
    auto walk_all = [&](bool kept, const char* how) {
        // (Memos of their own, so that the walks through kept offsets meet cells not computed.)
        TextureMemo wide, narrow;
        ASSERT_TRUE(wide.cover(-200, -150, 200, 150));
        ASSERT_TRUE(narrow.cover(-200, -150, 187, 150));
        SmearPatterns patterns;
        std::mt19937 rng(21);
        std::uniform_int_distribution<int32_t> start(-190, 190), reach(-120, 120);
        int32_t walked = 0, declined = 0;
        for (int i = 0; i < 8000; ++i) {
            const TextureMemo& memo = i / 1000 % 2 == 0 ? wide : narrow;
            const int32_t a = start(rng), b = start(rng) * 3 / 4;
            // Every fourth walk is short: those extents come again and again.
            const int32_t c = a + (i % 5 == 0 ? 0 : reach(rng) / (i % 4 == 0 ? 8 : 1));
            const int32_t d = b + (i % 7 == 0 ? 0 : reach(rng) / (i % 4 == 0 ? 8 : 1));
            int32_t mean = -1;
            if (memo.smear(*s.t, a, b, c, d, mean, kept ? &patterns : nullptr)) {
                ++walked;
                ASSERT_EQ(mean, smear_sample(*s.t, a, b, c, d))
                    << a << "," << b << " to " << c << "," << d << " (" << how << ")";
            } else {
                ++declined;
                EXPECT_EQ(mean, -1);
            }
        }
        EXPECT_GT(walked, 2000);
        EXPECT_GT(declined, 200);
        if (kept) {
            EXPECT_GT(patterns.found(), 500);
            EXPECT_GT(patterns.made(), 1000); // more than the patterns hold at once
        }
    };
    ASSERT_NO_FATAL_FAILURE(walk_all(false, "stepwise"));
    ASSERT_NO_FATAL_FAILURE(walk_all(true, "kept offsets"));
    // A coarser step is left to the plain walk.
    s.t->smear_step = 2;
    TextureMemo memo;
    ASSERT_TRUE(memo.cover(-200, -150, 200, 150));
    int32_t mean = -1;
    EXPECT_FALSE(memo.smear(*s.t, 0, 0, 10, 3, mean));
}

// Walks taken side by side, one a lane, average what the plain walk does: groups longer than
// the lanes take at once, walks of every direction and length (none at all among them), inside
// the box and leaving it (declined, for the plain walk), from cells computed, from cells not
// computed at an end (walked alone, computing them) and not computed only in the middle (the
// lanes notice and the walk is walked again), through memos of both kinds, on every
// instruction set.
TEST(SunTexture, WalksSideBySideAverageWhatThePlainWalkDoes) {
    Prepared s(defaults(), 6000, 4000);
    // A memo that computes runs computes each group's cells before walking it; one that computes
    // cells one at a time leaves them to the walks.
    auto walk_all = [&](const char* isa, bool runs) {
        TextureMemo memo;
        ASSERT_TRUE(memo.cover(-200, -150, 200, 150, runs));
        std::mt19937 rng(33);
        std::uniform_int_distribution<int32_t> start(-190, 190), reach(-120, 120);
        constexpr int32_t kWalks = 150;
        int32_t a[kWalks], b[kWalks], c[kWalks], d[kWalks], mean[kWalks];
        bool done[kWalks];
        int32_t walked = 0, declined = 0, middles = 0;
        for (int round = 0; round < 30; ++round) {
            for (int32_t i = 0; i < kWalks; ++i) {
                a[i] = start(rng);
                b[i] = start(rng) * 3 / 4;
                c[i] = a[i] + (i % 11 == 0 ? 0 : reach(rng) / (i % 3 == 0 ? 6 : 1));
                d[i] = b[i] + (i % 13 == 0 ? 0 : reach(rng) / (i % 3 == 0 ? 6 : 1));
                // Every other walk of the later rounds has both ends computed beforehand.
                if (round > 5 && i % 2 == 0) {
                    memo.texture(*s.t, a[i], b[i]);
                    memo.texture(*s.t, c[i], d[i]);
                    middles += !memo.has_value((a[i] + c[i]) / 2, (b[i] + d[i]) / 2);
                }
                mean[i] = -7;
            }
            memo.smear_walks(*s.t, a, b, c, d, kWalks, mean, done);
            for (int32_t i = 0; i < kWalks; ++i) {
                int32_t one = -1;
                ASSERT_EQ(done[i], memo.smear(*s.t, a[i], b[i], c[i], d[i], one));
                if (done[i]) {
                    ++walked;
                    ASSERT_EQ(mean[i], smear_sample(*s.t, a[i], b[i], c[i], d[i]))
                        << a[i] << "," << b[i] << " to " << c[i] << "," << d[i] << " (" << isa
                        << ")";
                } else {
                    ++declined;
                    EXPECT_EQ(mean[i], -7);
                }
            }
        }
        EXPECT_GT(walked, 2000);
        EXPECT_GT(declined, 200);
        EXPECT_GT(middles, 20);
    };
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        ASSERT_NO_FATAL_FAILURE(walk_all(isa, true));
        ASSERT_NO_FATAL_FAILURE(walk_all(isa, false));
    }));
}

// A memo computes the boxes it is asked to up front, runs of a row at a time: every position of
// them holds its value afterwards, boxes side by side on the same rows and boxes reaching past
// the memo's edges among them; boxes beside it or empty compute nothing. A memo that computes
// cells one at a time leaves that to its walks.
TEST(SunTexture, MemoComputesBoxesUpFront) {
    Prepared s(defaults(), 6000, 4000);
    TextureMemo memo;
    ASSERT_TRUE(memo.cover(-200, -150, 200, 150));
    const struct {
        int64_t a0, b0, a1, b1;
    } boxes[] = {{-20, -10, 5, 12}, {60, -10, 70, 0}, {-230, 140, -190, 170}, {-20, -10, 5, 12}};
    for (const auto& box : boxes) {
        memo.fill_box(*s.t, box.a0, box.b0, box.a1, box.b1);
        for (int64_t b = std::max<int64_t>(box.b0, -150); b <= std::min<int64_t>(box.b1, 150);
             ++b) {
            for (int64_t a = std::max<int64_t>(box.a0, -200); a <= std::min<int64_t>(box.a1, 200);
                 ++a) {
                ASSERT_TRUE(memo.has_value(int32_t(a), int32_t(b))) << a << "," << b;
                ASSERT_EQ(memo.texture(*s.t, int32_t(a), int32_t(b)),
                          sun_texture(*s.t, int32_t(a), int32_t(b)));
            }
        }
    }
    EXPECT_FALSE(memo.has_value(0, 100));
    // Boxes beside the memo, or empty, compute nothing (the last run of a row, position 200
    // alone, would lie nearest).
    memo.fill_box(*s.t, 205, 0, 210, 5);
    memo.fill_box(*s.t, 200, 0, 190, 5);
    EXPECT_FALSE(memo.has_value(200, 2));
    TextureMemo single;
    ASSERT_TRUE(single.cover(-200, -150, 200, 150, false));
    single.fill_box(*s.t, -20, -10, 5, 12);
    EXPECT_FALSE(single.has_value(0, 0));
}

// A memo lends its smear patterns from one user to the next: users at once get patterns of
// their own, and a later user finds the offsets an earlier one kept.
TEST(SunTexture, MemoLendsItsSmearPatternsAgain) {
    Prepared s(defaults(), 6000, 4000);
    TextureMemo memo;
    ASSERT_TRUE(memo.cover(-200, -150, 200, 150));
    std::unique_ptr<SmearPatterns> first = memo.take_patterns();
    std::unique_ptr<SmearPatterns> second = memo.take_patterns();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    int32_t mean = -1;
    ASSERT_TRUE(memo.smear(*s.t, 0, 0, 17, 60, mean, first.get()));
    EXPECT_EQ(first->made(), 1);
    const SmearPatterns* lent = first.get();
    memo.give_back(std::move(first));
    memo.give_back(nullptr); // (nothing to keep)
    std::unique_ptr<SmearPatterns> again = memo.take_patterns();
    ASSERT_EQ(again.get(), lent);
    ASSERT_TRUE(memo.smear(*s.t, 5, -3, 22, 57, mean, again.get()));
    EXPECT_EQ(again->made(), 1);
    EXPECT_EQ(again->found(), 1);
    EXPECT_EQ(mean, smear_sample(*s.t, 5, -3, 22, 57));
}

// The streak memo gives the streaks computed cell by cell: segments of every direction and
// length (none at all, too), well inside its box, touching its edge and leaving it.
TEST(SunTexture, StreakMemoGivesTheSameStreaks) {
    Prepared s(defaults());
    const int32_t scale = flare_detail_scale(*s.t, s.p);
    StreakMemo memo;
    ASSERT_TRUE(memo.cover(*s.t, -100, -80, 100, 80, scale));
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> start(-110, 110), reach(-35, 35);
    for (int i = 0; i < 5000; ++i) {
        const int32_t a = start(rng), b = start(rng) * 4 / 5;
        const int32_t c = a + (i % 9 == 0 ? 0 : reach(rng)), d = b + (i % 4 == 0 ? 0 : reach(rng));
        ASSERT_EQ(streak_noise(*s.t, a, b, c, d, memo), streak_noise(*s.t, a, b, c, d, scale))
            << a << "," << b << " to " << c << "," << d;
    }
}

// Positions textured together, their swirl offsets worked out in groups, give what each gives
// alone: with the swirls on and off, for runs of every length up to 13 and of one group, one
// more and several groups, writing the results over the positions they were given.
TEST(SunTexture, TexturesTogetherEqualTexturesAlone) {
    for (int32_t swirls_on : {1, 0}) {
        ParameterRecord p = defaults();
        p.monopoles = swirls_on;
        p.vortices = swirls_on;
        Prepared s(p, 6000, 4000);
        TextureMemo memo;
        ASSERT_TRUE(memo.cover(-400, -400, 400, 400));
        const SwirlField swirls = swirls_near(*s.t, s.p, -300, -300, 300, 300);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int32_t> pos(-300, 300);
        std::vector<int32_t> counts = {kSwirlOffsetGroup, kSwirlOffsetGroup + 1,
                                       2 * kSwirlOffsetGroup + 22};
        for (int32_t count = 0; count <= 13; ++count) {
            counts.push_back(count);
        }
        for (const int32_t count : counts) {
            std::vector<int32_t> a(size_t(count) + 1), b(size_t(count) + 1);
            for (int32_t i = 0; i < count; ++i) {
                a[size_t(i)] = pos(rng);
                b[size_t(i)] = pos(rng);
            }
            const std::vector<int32_t> u = a;
            sun_textures_at(*s.t, s.p, a.data(), b.data(), count, memo, swirls, a.data());
            for (int32_t i = 0; i < count; ++i) {
                ASSERT_EQ(a[size_t(i)], sun_texture_at(*s.t, s.p, u[size_t(i)], b[size_t(i)]))
                    << "swirls " << swirls_on << ", " << count << " positions, #" << i;
            }
        }
    }
}

// The streak walks of many segments made together (the lanes of every instruction set, a
// batch at a time) equal the walks one by one: segments of every direction and length from
// none to 40 cells, lying along an axis or a diagonal, inside the memo, leaving it, and longer
// than the lanes take.
TEST(SunTexture, StreakWalksTogetherEqualWalksAlone) {
    Prepared s(defaults());
    const int32_t scale = flare_detail_scale(*s.t, s.p);
    StreakMemo memo;
    ASSERT_TRUE(memo.cover(*s.t, -1200, -80, 1200, 80, scale));
    std::mt19937 rng(8);
    std::uniform_int_distribution<int32_t> start(-100, 100), reach(-40, 40);
    std::vector<int32_t> a, b, c, d;
    auto add = [&](int32_t a0, int32_t b0, int32_t c0, int32_t d0) {
        a.push_back(a0);
        b.push_back(b0);
        c.push_back(c0);
        d.push_back(d0);
    };
    for (int i = 0; i < 3000; ++i) {
        const int32_t x = start(rng), y = start(rng) * 7 / 10, r = reach(rng);
        switch (i % 6) {
        case 0:
            add(x, y, x + r, y);
            break;
        case 1:
            add(x, y, x, y + r);
            break;
        case 2:
            add(x, y, x + r, y - r);
            break;
        case 3:
            add(x, y, x, y);
            break;
        default:
            add(x, y, x + r, y + reach(rng));
            break;
        }
    }
    add(-1150, 0, 1150, 3);    // longer than the lanes take
    add(-1150, 70, -1100, 90); // leaves the memo
    const int32_t n = int32_t(a.size());
    std::vector<int32_t> want(a.size());
    for (int32_t i = 0; i < n; ++i) {
        want[size_t(i)] =
            streak_noise(*s.t, a[size_t(i)], b[size_t(i)], c[size_t(i)], d[size_t(i)], scale);
    }
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        for (int32_t group : {1, 37, 64, 200}) {
            for (int32_t first = 0; first < n; first += group) {
                const int32_t count = std::min(group, n - first);
                std::vector<int32_t> got(static_cast<size_t>(count));
                streak_noises(*s.t, &memo, scale, &a[size_t(first)], &b[size_t(first)],
                              &c[size_t(first)], &d[size_t(first)], count, got.data());
                for (int32_t i = 0; i < count; ++i) {
                    const size_t at = size_t(first + i);
                    ASSERT_EQ(want[at], got[size_t(i)])
                        << isa << ": " << a[at] << "," << b[at] << " to " << c[at] << "," << d[at];
                }
            }
        }
    }));
}

TEST(SunTexture, StreaksStayInRange) {
    Prepared s(defaults());
    const int32_t scale = flare_detail_scale(*s.t, s.p);
    EXPECT_EQ(scale, int32_t(std::pow(2.0, 3 - 0.05 * 25) * 0.8 * 256));
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> pos(-3000, 3000), step(-30, 30);
    for (int i = 0; i < 3000; ++i) {
        const int32_t a = pos(rng), b = pos(rng);
        const int32_t n = streak_noise(*s.t, a, b, a + step(rng), b + step(rng), scale);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 255);
    }
    EXPECT_EQ(streak_noise(*s.t, 5, 6, 5, 6, scale), streak_cell(*s.t, 5, 6, scale));
}
