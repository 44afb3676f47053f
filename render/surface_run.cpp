// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/surface_run.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "render/sun_texture.h"
#include "render/surface_run.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// sun_texture's steps with the column in the lanes; the row's part of each lattice lookup is
// the same for the whole run. Sums and products wrap as 32-bit numbers, as the scalar code's
// coordinates do (its values never come near the range's ends).
void SurfaceRunInLanes(const SunTables& t, int32_t a0, int32_t b, int32_t* out) {
    const hn::ScalableTag<int32_t> di;
    using V = hn::Vec<decltype(di)>;
    const int32_t* perm = t.noise_perm.data();
    constexpr int32_t kMask = kNoiseSize - 1;
    const auto low9 = hn::Set(di, 511);
    const auto cells = hn::Set(di, 2047);
    // lattice_noise at columns `a` (lanes) and row `row`.
    auto lattice = [&](V a, int32_t row, int32_t salt) {
        // The fade curve as fade_at computes it, which is what its table holds.
        const auto i = hn::And(a, low9);
        const auto fx =
            hn::ShiftRight<18>(hn::Mul(hn::Mul(i, i), hn::Sub(hn::Set(di, 1536), hn::Add(i, i))));
        const int32_t fy = t.fade_curve[size_t(row & 511)];
        const int32_t row_part = (salt & 65535) + ((row >> 9) & 2047) * 37;
        // The lattice column (a >> 9, its low 11 bits) changes only every 512 / scale
        // positions: lanes at most kSurfaceRun − 1 positions apart, at scales up to 64, span at
        // most 960 < 2 × 512, so three columns at most, c0 + k with k = 0..2 (mod 2048; the
        // low 11 bits of a >> 9 step so even where a wraps around the 32-bit range). A
        // column's right corners are the left ones of the next (h + 29 is the next column's h,
        // and a whole 2048 columns on moves h by a multiple of the table's size), so four
        // lookups in each of two rows of corners serve every lane.
        static_assert((kSurfaceRun - 1) * 64 < 2 * 512);
        const auto column = hn::And(hn::ShiftRight<9>(a), cells);
        const int32_t c0 = hn::GetLane(column);
        const auto k = hn::And(hn::Sub(column, hn::Set(di, c0)), cells);
        int32_t upper[4], lower[4];
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t h = row_part + (c0 + j) * 29;
            upper[j] = perm[h & kMask];
            lower[j] = perm[(h + 37) & kMask];
        }
        const auto one = hn::Eq(k, hn::Set(di, 1)), two = hn::Eq(k, hn::Set(di, 2));
        auto pick = [&](const int32_t* corner) {
            return hn::IfThenElse(
                two, hn::Set(di, corner[2]),
                hn::IfThenElse(one, hn::Set(di, corner[1]), hn::Set(di, corner[0])));
        };
        const auto p = pick(upper), q = pick(upper + 1);
        const auto r = pick(lower), w = pick(lower + 1);
        const auto gx = hn::Sub(low9, fx);
        const auto top = hn::ShiftRight<5>(hn::Add(hn::Mul(fx, q), hn::Mul(p, gx)));
        const auto bottom = hn::ShiftRight<5>(hn::Add(hn::Mul(fx, w), hn::Mul(r, gx)));
        const auto mixed =
            hn::Add(hn::Mul(top, hn::Set(di, 511 - fy)), hn::Mul(hn::Set(di, fy), bottom));
        return hn::Sub(hn::ShiftRight<7>(mixed), hn::Set(di, 8192));
    };
    // The row's coordinates, wrapped to 32 bits as sun_texture wraps them.
    const int64_t B = b;
    auto wrap = [](int64_t v) {
        return int32_t(uint32_t(uint64_t(v)));
    };
    const int32_t lanes = int32_t(hn::Lanes(di));
    for (int32_t i = 0; i < kSurfaceRun; i += lanes) {
        const auto A = hn::Add(hn::Iota(di, 0), hn::Set(di, a0 + i));
        auto scaled = [&](int32_t m, int32_t add) {
            return hn::Mul(hn::Add(A, hn::Set(di, add)), hn::Set(di, m));
        };
        const auto c =
            lattice(hn::Add(hn::Mul(A, hn::Set(di, 4)), hn::Set(di, 4)), wrap(4 * B + 4), 1136);
        const auto d = lattice(scaled(16, 4), wrap((B + 4) * 16), 0);
        const auto e = lattice(hn::Add(A, hn::Set(di, 1)), wrap(B + 1), 403);
        const auto f = lattice(hn::Mul(A, hn::Set(di, 8)), wrap(B * 8), 184);
        auto h = hn::Add(hn::Mul(hn::Add(hn::Add(d, hn::Add(c, c)), e), hn::Set(di, 5)),
                         hn::Mul(f, hn::Set(di, 7)));
        if (t.detail_octaves == 1) {
            h = hn::Add(h,
                        hn::Mul(lattice(scaled(32, 3), wrap((B + 3) * 32), 885), hn::Set(di, 3)));
        } else if (t.detail_octaves == 2) {
            h = hn::Add(h,
                        hn::Mul(lattice(scaled(32, 3), wrap((B + 3) * 32), 1456), hn::Set(di, 3)));
            h = hn::Add(h,
                        hn::Mul(lattice(scaled(64, 2), wrap((B + 2) * 64), 175), hn::Set(di, 2)));
        }
        hn::StoreU(hn::Abs(hn::Sub(hn::ShiftRight<9>(h), hn::Set(di, 25))), di, out + i);
    }
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(SurfaceRunInLanes);

void surface_run_scalar(const SunTables& t, int32_t a0, int32_t b, int32_t* out) {
    for (int32_t i = 0; i < kSurfaceRun; ++i) {
        out[i] = sun_texture(t, a0 + i, b);
    }
}

void surface_run(const SunTables& t, int32_t a0, int32_t b, int32_t* out) {
    HWY_DYNAMIC_DISPATCH(SurfaceRunInLanes)(t, a0, b, out);
}

} // namespace lumenfold
#endif // HWY_ONCE
