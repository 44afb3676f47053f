// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h. Floating-point contraction is off for it (see composite/CMakeLists.txt).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "composite/glue_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "composite/glue_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The per-pixel step's arithmetic, lane by lane, for the normal glue on an 8 or 16-bit image.
bool NormalGlueInLanes(NormalGlueRun& run, int32_t count, float scale, int32_t limit) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const auto store_scale = hn::Set(df, scale), store_limit = hn::Set(df, float(limit));
    const auto limit_i = hn::Set(di, limit);
    const int32_t lanes = int32_t(hn::Lanes(df));
    // trunc(v × scale) bounded to 0 .. limit; NaN and values not above 0 give 0.
    auto stored = [&](hn::Vec<decltype(df)> v) {
        const auto p = hn::Mul(v, store_scale);
        const auto positive = hn::Gt(p, zero);
        const auto full = hn::Ge(p, store_limit);
        const auto whole = hn::ConvertTo(di, hn::IfThenElse(hn::AndNot(full, positive), p, zero));
        return hn::IfThenElse(hn::RebindMask(di, full), limit_i, whole);
    };
    // The normal glue keeps the sun's channel, through the blend's fixed point (1.0 = 32768,
    // truncated toward zero, NaN as 0), then at most full intensity.
    auto blended = [&](hn::Vec<decltype(df)> v) {
        auto scaled = hn::Mul(v, hn::Set(df, 32768.0f));
        scaled = hn::IfThenElse(hn::Eq(scaled, scaled), scaled, zero);
        scaled = hn::Min(hn::Max(scaled, hn::Set(df, -2147483648.0f)), hn::Set(df, 2147483520.0f));
        const auto back =
            hn::Mul(hn::ConvertTo(df, hn::ConvertTo(di, scaled)), hn::Set(df, 0.000030517578125f));
        return hn::IfThenElse(hn::Gt(back, one), one, back);
    };
    for (int32_t n = 0; n < count; n += lanes) {
        // Alpha: raised a little for integer images, then held to 0 .. 1, NaN as 0.
        auto a = hn::Mul(hn::Load(df, run.alpha + n), hn::Set(df, 1.007f));
        a = hn::IfThenElse(hn::Lt(a, zero), zero, hn::IfThenElse(hn::Lt(one, a), one, a));
        a = hn::IfThenElse(hn::Eq(a, a), a, zero);
        // Negative light is none (NaN is left to the blend).
        auto r = hn::Load(df, run.red + n), g = hn::Load(df, run.green + n),
             b = hn::Load(df, run.blue + n);
        r = hn::IfThenElse(hn::Lt(r, zero), zero, r);
        g = hn::IfThenElse(hn::Lt(g, zero), zero, g);
        b = hn::IfThenElse(hn::Lt(b, zero), zero, b);
        // Lanes past `count` hold whatever the run held; only real pixels may refuse.
        const auto real = hn::FirstN(df, size_t(count - n));
        const auto hot = hn::Or(hn::Or(hn::Gt(r, one), hn::Gt(g, one)), hn::Gt(b, one));
        if (!hn::AllFalse(df, hn::And(hot, real))) {
            return false;
        }
        hn::Store(stored(blended(r)), di, run.store_red + n);
        hn::Store(stored(blended(g)), di, run.store_green + n);
        hn::Store(stored(blended(b)), di, run.store_blue + n);
        hn::Store(stored(a), di, run.store_alpha + n);
    }
    return true;
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(NormalGlueInLanes);

bool normal_glue_lanes(NormalGlueRun& run, int32_t count, float scale, int32_t limit) {
    if (count <= 0 || count > kGlueRun) {
        return false;
    }
    return HWY_DYNAMIC_DISPATCH(NormalGlueInLanes)(run, count, scale, limit);
}

} // namespace lumenfold
#endif // HWY_ONCE
