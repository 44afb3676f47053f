// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h. Floating-point contraction is off for it (see render/CMakeLists.txt): a
// fused multiply-add would round differently from the reference's separate steps.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/swirl_push.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/saturating.h"
#include "render/swirl_push.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// swirl_offsets for a group of kSwirlOffsetGroup positions, each lane one position: the reference's
// push of one swirl at a time, then its addition to the lane's offsets (add_push's float sum,
// truncated as trunc_i32 truncates: NaN gives 0, values beyond the 32-bit range its ends).
void SwirlOffsetsInLanes(const SwirlField& field, const int32_t* a, const int32_t* b, int32_t* ox,
                         int32_t* oy) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int32_t R = int32_t(field.radius);
    const auto radius = hn::Set(di, R);
    const auto radius_f = hn::Set(df, float(R));
    const auto gain = hn::Set(df, field.gain);
    const auto one = hn::Set(df, 1.0f);
    const auto zero_f = hn::Zero(df);
    const auto zero_i = hn::Zero(di);
    // Float sums at or above 2^31 truncate to INT32_MAX, those at or below −2^31 to INT32_MIN.
    const auto top = hn::Set(df, 2147483648.0f), bottom = hn::Set(df, -2147483648.0f);
    const auto top_i = hn::Set(di, INT32_MAX), bottom_i = hn::Set(di, INT32_MIN);
    auto add = [&](hn::Vec<decltype(di)> o, hn::Vec<decltype(df)> push, hn::Mask<decltype(di)> on) {
        const auto sum = hn::Add(hn::ConvertTo(df, o), push);
        const auto inside = hn::And(hn::Lt(sum, top), hn::Gt(sum, bottom));
        auto whole = hn::ConvertTo(di, hn::IfThenElse(inside, sum, zero_f));
        whole = hn::IfThenElse(hn::RebindMask(di, hn::Ge(sum, top)), top_i, whole);
        whole = hn::IfThenElse(hn::RebindMask(di, hn::Le(sum, bottom)), bottom_i, whole);
        return hn::IfThenElse(on, whole, o);
    };
    // Offsets kept as floats: while every offset and sum stays within ±2^24 (see
    // swirl_offsets_stay_small), an offset is a whole float, a sum is rounded once, and
    // truncating it as a float is what truncating it to an integer gives.
    auto add_small = [&](hn::Vec<decltype(df)> o, hn::Vec<decltype(df)> push,
                         hn::Mask<decltype(di)> on) {
        // (A lane that is not pushed adds +0, which leaves its whole offset as it is.)
        return hn::Trunc(hn::Add(o, hn::IfThenElseZero(hn::RebindMask(df, on), push)));
    };
    const int32_t lanes = int32_t(hn::Lanes(df));
    auto run = [&](auto start, auto add_to, auto finish) {
        for (int32_t i = 0; i < kSwirlOffsetGroup; i += lanes) {
            const auto pa = hn::Load(di, a + i), pb = hn::Load(di, b + i);
            auto sx = start, sy = start;
            for (int32_t n = 0; n < field.count; ++n) {
                const auto dx = hn::Sub(pa, hn::Set(di, field.centre_x[n]));
                const auto dy = hn::Sub(pb, hn::Set(di, field.centre_y[n]));
                const auto near = hn::And(hn::Lt(hn::Abs(dx), radius), hn::Lt(hn::Abs(dy), radius));
                if (hn::AllFalse(di, near)) {
                    continue;
                }
                const auto fx = hn::ConvertTo(df, dx), fy = hn::ConvertTo(df, dy);
                const auto m = hn::Add(hn::Mul(fx, fx), hn::Mul(fy, fy));
                const auto off_centre = hn::Ne(m, zero_f);
                const auto r = hn::Div(one, hn::Sqrt(hn::IfThenElse(off_centre, m, one)));
                // The distance and the push's factors are truncated as floats, not converted to
                // integers and back: for a lane that pushes, each is a float below 2^31 in
                // magnitude (the distance about sqrt(m) ≤ √2 × radius, the factors about
                // radius × |dx or dy| / distance ≤ radius, and the radius is at most 2^24), so
                // its whole part is what the conversion gives, and the radius and whole numbers
                // up to it are exact floats. Lanes that do not push add nothing, whatever they
                // hold.
                const auto dist = hn::Trunc(hn::Mul(r, m));
                const auto pushes = hn::And(hn::And(near, hn::RebindMask(di, off_centre)),
                                            hn::RebindMask(di, hn::Lt(dist, radius_f)));
                const auto fu =
                    field.outward[n] != 0 ? hn::Sub(radius_f, dist) : hn::Sub(dist, radius_f);
                // (The reference holds r to 1 at a distance below 1, but r exceeds 1 only where
                // m is below 1: m is a sum of squares of whole numbers, so only at the centre,
                // which does not push and whose r is that of m = 1 here.)
                const auto rr = hn::Mul(r, radius_f);
                const auto wy = hn::Trunc(hn::Mul(rr, fy));
                const auto wx = hn::Trunc(hn::Mul(rr, fx));
                const auto cx = hn::Mul(hn::Mul(fu, wx), gain);
                const auto cy = hn::Mul(hn::Mul(fu, wy), gain);
                const bool radial = field.radial[n] != 0;
                sy = add_to(sy, radial ? cy : cx, pushes);
                sx = add_to(sx, radial ? cx : hn::Neg(cy), pushes);
            }
            hn::Store(finish(sx), di, ox + i);
            hn::Store(finish(sy), di, oy + i);
        }
    };
    if (swirl_offsets_stay_small(field)) {
        run(zero_f, add_small, [&](hn::Vec<decltype(df)> o) { return hn::ConvertTo(di, o); });
    } else {
        run(zero_i, add, [](hn::Vec<decltype(di)> o) { return o; });
    }
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(SwirlOffsetsInLanes);

void swirl_pushes_scalar(const SwirlField& field, int32_t a, int32_t b, SwirlPushes& out) {
    const int64_t R = field.radius;
    const float k = field.gain;
    for (int32_t n = 0; n < field.count; ++n) {
        out.pushed[n] = 0;
        const int64_t dx = int64_t(a) - field.centre_x[n];
        const int64_t dy = int64_t(b) - field.centre_y[n];
        if (std::abs(dx) >= R || std::abs(dy) >= R) {
            continue;
        }
        const float m = float(dx) * float(dx) + float(dy) * float(dy);
        if (m == 0) {
            continue; // exactly at a swirl's centre: no push
        }
        float r = 1 / std::sqrt(m);
        const int64_t dist = trunc_i32(double(r * m));
        if (dist >= R) {
            continue;
        }
        // The push falls linearly to 0 at the radius; outward swirls push the other way.
        const int64_t u = field.outward[n] != 0 ? R - dist : dist - R;
        if (dist <= 0 && r > 1) {
            r = 1;
        }
        const int64_t wy = trunc_i32(double(r * float(R) * float(dy)));
        const int64_t wx = trunc_i32(double(r * float(R) * float(dx)));
        const float cx = float(u) * float(wx) * k;
        const float cy = float(u) * float(wy) * k;
        // Radial swirls push along the offset, the others turn it a quarter round.
        out.add_x[n] = field.radial[n] != 0 ? cx : -cy;
        out.add_y[n] = field.radial[n] != 0 ? cy : cx;
        out.pushed[n] = 1;
    }
}

bool swirl_pushes_in_lanes(const SwirlField& field, int32_t a, int32_t b) {
    constexpr int64_t kWhole = int64_t(1) << 24, kReach = int64_t(1) << 30;
    return field.count <= kSwirlSlots && field.radius <= kWhole && field.radius >= -kWhole &&
           std::abs(int64_t(a)) <= kReach && std::abs(int64_t(b)) <= kReach;
}

bool swirl_offsets_stay_small(const SwirlField& field) {
    // (|u| ≤ radius, |w| ≤ radius × (1 + a few float roundings), and the products round
    // twice: 2.1 × radius² × |gain| bounds a push with room to spare; each truncated sum adds
    // at most one more.)
    const double radius = double(field.radius);
    const double push = 2.1 * radius * radius * std::abs(double(field.gain));
    return std::isfinite(field.gain) && double(field.count) * (push + 2) < double(int64_t(1) << 24);
}

int32_t add_push(int32_t o, float add) {
    return trunc_i32(double(float(o) + add));
}

void swirl_offsets_scalar(const SwirlField& field, const int32_t* a, const int32_t* b,
                          int32_t count, int32_t* ox, int32_t* oy) {
    SwirlPushes pushes;
    for (int32_t i = 0; i < count; ++i) {
        swirl_pushes_scalar(field, a[i], b[i], pushes);
        int32_t x = 0, y = 0;
        for (int32_t n = 0; n < field.count; ++n) {
            if (pushes.pushed[n] != 0) {
                y = add_push(y, pushes.add_y[n]);
                x = add_push(x, pushes.add_x[n]);
            }
        }
        ox[i] = x;
        oy[i] = y;
    }
}

void swirl_offsets(const SwirlField& field, const int32_t* a, const int32_t* b, int32_t count,
                   int32_t* ox, int32_t* oy) {
    alignas(64) int32_t ga[kSwirlOffsetGroup], gb[kSwirlOffsetGroup];
    alignas(64) int32_t gx[kSwirlOffsetGroup], gy[kSwirlOffsetGroup];
    for (int32_t first = 0; first < count; first += kSwirlOffsetGroup) {
        const int32_t group = std::min<int32_t>(kSwirlOffsetGroup, count - first);
        bool lanes = true;
        for (int32_t i = 0; i < group && lanes; ++i) {
            lanes = swirl_pushes_in_lanes(field, a[first + i], b[first + i]);
        }
        if (!lanes) {
            swirl_offsets_scalar(field, a + first, b + first, group, ox + first, oy + first);
            continue;
        }
        // The group is padded with position 0, whose offsets are not used.
        std::copy_n(a + first, group, ga);
        std::copy_n(b + first, group, gb);
        std::fill(ga + group, ga + kSwirlOffsetGroup, 0);
        std::fill(gb + group, gb + kSwirlOffsetGroup, 0);
        HWY_DYNAMIC_DISPATCH(SwirlOffsetsInLanes)(field, ga, gb, gx, gy);
        std::copy_n(gx, group, ox + first);
        std::copy_n(gy, group, oy + first);
    }
}

} // namespace lumenfold
#endif // HWY_ONCE
