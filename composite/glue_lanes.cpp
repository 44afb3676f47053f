// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h. Floating-point contraction is off for it (see composite/CMakeLists.txt).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "composite/glue_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "composite/glue_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The per-pixel step's arithmetic, lane by lane, for the normal glue on an 8 or 16-bit image.
// The samples are gathered from their cells straight into the lanes, and for the usual
// layouts (red, green, blue and maybe alpha, nothing else) the results are interleaved into
// the image's row in the lanes too; other layouts are stored a pixel at a time.
int32_t NormalGlueStore(const NormalGlueRow& row, int32_t count, float scale, int32_t limit) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const hn::Rebind<uint16_t, decltype(di)> d16;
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

    // Gathering needs the floats at whole float steps from an address a float may sit at;
    // anything else is copied a pixel at a time.
    const bool gathers = row.stride % sizeof(float) == 0 &&
                         reinterpret_cast<uintptr_t>(row.samples) % alignof(float) == 0 &&
                         row.stride / sizeof(float) <= size_t(INT32_MAX) / size_t(lanes);
    const auto offsets = hn::Mul(hn::Iota(di, 0), hn::Set(di, int32_t(row.stride / sizeof(float))));
    const bool eight = row.bytes == 1;
    const bool rgb = row.step == 3 * row.bytes && !row.alpha;
    const bool rgba = row.step == 4 * row.bytes && row.alpha && row.alpha_at == 3 * row.bytes;
    const bool interleaves =
        (rgb || rgba) && (eight || reinterpret_cast<uintptr_t>(row.out) % alignof(uint16_t) == 0);

    constexpr size_t kMost = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN float in[4][kMost];
    HWY_ALIGN int32_t out[4][kMost];
    for (int32_t n = 0; n < count; n += lanes) {
        const int32_t here = std::min(lanes, count - n);
        const unsigned char* from = row.samples + size_t(n) * row.stride;
        hn::Vec<decltype(df)> r, g, b, a;
        if (gathers && here == lanes) {
            const float* base = reinterpret_cast<const float*>(from);
            r = hn::GatherIndex(df, base, offsets);
            g = hn::GatherIndex(df, base + 1, offsets);
            b = hn::GatherIndex(df, base + 2, offsets);
            a = hn::GatherIndex(df, base + 3, offsets);
        } else {
            for (int32_t i = 0; i < lanes; ++i) {
                float c[4] = {0, 0, 0, 0};
                if (i < here) {
                    std::memcpy(c, from + size_t(i) * row.stride, sizeof c);
                }
                for (int k = 0; k < 4; ++k) {
                    in[k][i] = c[k];
                }
            }
            r = hn::Load(df, in[0]);
            g = hn::Load(df, in[1]);
            b = hn::Load(df, in[2]);
            a = hn::Load(df, in[3]);
        }
        // Alpha: raised a little for integer images, then held to 0 .. 1, NaN as 0.
        a = hn::Mul(a, hn::Set(df, 1.007f));
        a = hn::IfThenElse(hn::Lt(a, zero), zero, hn::IfThenElse(hn::Lt(one, a), one, a));
        a = hn::IfThenElse(hn::Eq(a, a), a, zero);
        // Negative light is none (NaN is left to the blend).
        r = hn::IfThenElse(hn::Lt(r, zero), zero, r);
        g = hn::IfThenElse(hn::Lt(g, zero), zero, g);
        b = hn::IfThenElse(hn::Lt(b, zero), zero, b);
        // Lanes past the row's end hold zeros; only real pixels may stop the walk.
        const auto hot = hn::Or(hn::Or(hn::Gt(r, one), hn::Gt(g, one)), hn::Gt(b, one));
        if (!hn::AllFalse(df, hn::And(hot, hn::FirstN(df, size_t(here))))) {
            return n;
        }
        const auto sr = stored(blended(r)), sg = stored(blended(g)), sb = stored(blended(b)),
                   sa = stored(a);
        unsigned char* to = row.out + size_t(n) * row.step;
        if (interleaves && here == lanes) {
            // Every value lies in 0 .. limit, which the narrower lanes hold exactly.
            if (eight && rgb) {
                hn::StoreInterleaved3(hn::DemoteTo(d8, sr), hn::DemoteTo(d8, sg),
                                      hn::DemoteTo(d8, sb), d8, to);
            } else if (eight) {
                hn::StoreInterleaved4(hn::DemoteTo(d8, sr), hn::DemoteTo(d8, sg),
                                      hn::DemoteTo(d8, sb), hn::DemoteTo(d8, sa), d8, to);
            } else if (rgb) {
                hn::StoreInterleaved3(hn::DemoteTo(d16, sr), hn::DemoteTo(d16, sg),
                                      hn::DemoteTo(d16, sb), d16, reinterpret_cast<uint16_t*>(to));
            } else {
                hn::StoreInterleaved4(hn::DemoteTo(d16, sr), hn::DemoteTo(d16, sg),
                                      hn::DemoteTo(d16, sb), hn::DemoteTo(d16, sa), d16,
                                      reinterpret_cast<uint16_t*>(to));
            }
            continue;
        }
        hn::Store(sr, di, out[0]);
        hn::Store(sg, di, out[1]);
        hn::Store(sb, di, out[2]);
        hn::Store(sa, di, out[3]);
        auto put = [eight](unsigned char* at, int32_t v) {
            if (eight) {
                *at = uint8_t(v);
            } else {
                const uint16_t w = uint16_t(v);
                std::memcpy(at, &w, sizeof w);
            }
        };
        for (int32_t i = 0; i < here; ++i, to += row.step) {
            put(to, out[0][i]);
            put(to + row.bytes, out[1][i]);
            put(to + 2 * row.bytes, out[2][i]);
            if (row.alpha) {
                put(to + row.alpha_at, out[3][i]);
            }
        }
    }
    return count;
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(NormalGlueStore);

int32_t normal_glue_store(const NormalGlueRow& row, int32_t count, float scale, int32_t limit) {
    if (count <= 0) {
        return 0;
    }
    return HWY_DYNAMIC_DISPATCH(NormalGlueStore)(row, count, scale, limit);
}

} // namespace lumenfold
#endif // HWY_ONCE
