// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h. Floating-point contraction is off for it (see composite/CMakeLists.txt).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "composite/glue_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "composite/glue_lanes.h"
#include "composite/glue_modes.h"
#include "composite/sample_codec.h"

#ifndef LUMENFOLD_GLUE_LANES_ONCE
#define LUMENFOLD_GLUE_LANES_ONCE
namespace lumenfold {
namespace {
// An 8-bit image value in the blend's fixed point: the value the per-pixel step reads
// (codec::kByteScale), truncated to fixed point as the blend does (it is exact there).
constexpr std::array<int32_t, 256> kByteFixed = [] {
    std::array<int32_t, 256> t{};
    for (size_t v = 0; v < t.size(); ++v) {
        t[v] = int32_t(codec::kByteScale[v] * 32768.0f);
    }
    return t;
}();
} // namespace
} // namespace lumenfold
#endif

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// A channel in the glues' fixed point (1.0 = 32768), truncated toward zero, NaN as 0 and held
// to the 32-bit range, as glue::to_fixed; and a fixed-point value back, as glue::from_fixed.
VI ToFixed(VF v) {
    const DF df;
    VF scaled = hn::Mul(v, hn::Set(df, 32768.0f));
    scaled = hn::IfThenElse(hn::Eq(scaled, scaled), scaled, hn::Zero(df));
    scaled = hn::Min(hn::Max(scaled, hn::Set(df, -2147483648.0f)), hn::Set(df, 2147483520.0f));
    return hn::ConvertTo(DI(), scaled);
}
VF FromFixed(VI x) {
    const DF df;
    return hn::Mul(hn::ConvertTo(df, x), hn::Set(df, 0.000030517578125f));
}

// The channel rules of the glue modes (composite/glue_channels.h), lane by lane. With the sun's
// channel within 0 .. 1.0 (0 .. 32768) and the image's within 0 .. 65535 (a 16-bit value may
// stand above 1.0), every product and sum stays below 2^31 (the largest, 32768 × 65535 and
// 32767 × 65535 plus a negative term, just below it), so 32 bits give what the rules' 64 bits
// give; the shifts are arithmetic in both.
template <GlueMode M> VI blend_lanes(DI di, VI S, VI I) {
    const VI one = hn::Set(di, kFixedOne), half = hn::Set(di, 0x4000);
    if constexpr (M == GlueMode::normal) {
        (void)I;
        return S;
    } else if constexpr (M == GlueMode::procedural_plus) {
        const VI h = hn::ShiftRight<1>(I);
        const VI w = hn::IfThenElse(hn::Lt(I, half), h, hn::Sub(half, h));
        return hn::ShiftRight<14>(hn::Add(hn::Mul(w, S), hn::Mul(hn::Sub(half, w), I)));
    } else if constexpr (M == GlueMode::procedural_minus) {
        return hn::Min(hn::Add(S, hn::ShiftRight<15>(hn::Mul(S, I))), one);
    } else if constexpr (M == GlueMode::exclusion) {
        return hn::ShiftRight<15>(
            hn::Add(hn::Mul(hn::Sub(one, S), I), hn::Mul(hn::Sub(one, I), S)));
    } else if constexpr (M == GlueMode::lighten) {
        return hn::Max(I, S);
    } else if constexpr (M == GlueMode::darken) {
        return hn::Min(I, S);
    } else if constexpr (M == GlueMode::add) {
        return hn::Min(hn::Add(S, I), one);
    } else if constexpr (M == GlueMode::subtract) {
        return hn::Max(hn::Sub(S, I), hn::Zero(di));
    } else if constexpr (M == GlueMode::multiply) {
        return hn::ShiftRight<15>(hn::Mul(S, I));
    } else if constexpr (M == GlueMode::screen) {
        return hn::Add(S, hn::ShiftRight<15>(hn::Mul(hn::Sub(one, S), I)));
    } else if constexpr (M == GlueMode::hard_light || M == GlueMode::overlay) {
        const VI low = hn::ShiftRight<14>(hn::Mul(I, S));
        const VI high = hn::Sub(one, hn::ShiftRight<14>(hn::Mul(hn::Sub(one, I), hn::Sub(one, S))));
        return hn::IfThenElse(hn::Lt(M == GlueMode::hard_light ? S : I, half), low, high);
    } else if constexpr (M == GlueMode::superlay) {
        const VI m = hn::ShiftRight<15>(hn::Mul(S, I));
        const VI q = hn::ShiftRight<15>(hn::Mul(hn::Sub(one, m), hn::Sub(one, m)));
        const VI A = hn::Sub(one, q);
        const VI n = hn::ShiftRight<15>(hn::Mul(hn::Sub(one, S), I));
        const VI r = hn::Sub(hn::Sub(one, n), S);
        const VI p = hn::ShiftRight<15>(hn::Mul(r, r));
        return hn::IfThenElse(hn::Lt(A, half), hn::ShiftRight<14>(hn::Mul(hn::Sub(one, p), A)),
                              hn::Sub(one, hn::ShiftRight<14>(hn::Mul(p, q))));
    } else if constexpr (M == GlueMode::linear_light) {
        const VI t = hn::Sub(hn::Add(I, hn::Add(S, S)), one);
        return hn::IfThenElse(hn::Lt(S, half), hn::Max(t, hn::Zero(di)), hn::Min(t, one));
    } else {
        static_assert(M == GlueMode::pin_light);
        return hn::IfThenElse(hn::Lt(S, half), hn::Min(I, hn::Add(S, S)),
                              hn::Max(I, hn::Sub(hn::Add(S, S), one)));
    }
}

// The hue, lightness and saturation model of the "color" and "luminance" glues
// (composite/glue_modes.cpp), lane by lane: every branch of the per-pixel step is worked in
// all lanes and each lane keeps the one its values take, with the same float operations in
// the same order, so each lane gets the per-pixel step's value bit for bit.
struct HueSaturationLanes {
    VF h, s;
};

HueSaturationLanes HueSaturationOf(VF r, VF g, VF b) {
    const DF df;
    const VF zero = hn::Zero(df), half = hn::Set(df, 0.5f), two = hn::Set(df, 2.0f);
    const VF mx = hn::Max(r, hn::Max(g, b)), mn = hn::Min(r, hn::Min(g, b));
    const VF l = hn::Div(hn::Add(mx, mn), two);
    const VF d = hn::Sub(mx, mn);
    const auto coloured = hn::And(hn::Gt(l, zero), hn::Gt(d, zero));
    const VF s = hn::IfThenElse(hn::Le(l, half), hn::Div(d, hn::Add(mx, mn)),
                                hn::Div(d, hn::Sub(hn::Sub(two, mx), mn)));
    const VF rc = hn::Div(hn::Sub(mx, r), d), gc = hn::Div(hn::Sub(mx, g), d),
             bc = hn::Div(hn::Sub(mx, b), d);
    const VF one = hn::Set(df, 1.0f), three = hn::Set(df, 3.0f), five = hn::Set(df, 5.0f);
    const VF from_red = hn::IfThenElse(hn::Eq(g, mn), hn::Add(five, bc), hn::Sub(one, gc));
    const VF from_green = hn::IfThenElse(hn::Eq(b, mn), hn::Add(one, rc), hn::Sub(three, bc));
    const VF from_blue = hn::IfThenElse(hn::Eq(r, mn), hn::Add(three, gc), hn::Sub(five, rc));
    const VF h = hn::IfThenElse(hn::Eq(r, mx), from_red,
                                hn::IfThenElse(hn::Eq(g, mx), from_green, from_blue));
    return {hn::IfThenElse(coloured, hn::Div(h, hn::Set(df, 6.0f)), zero),
            hn::IfThenElse(coloured, s, zero)};
}

void RgbOf(VF h, VF l, VF s, VF& r, VF& g, VF& b) {
    const DF df;
    const DI di;
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const VF v = hn::IfThenElse(hn::Le(l, hn::Set(df, 0.5f)), hn::Mul(l, hn::Add(one, s)),
                                hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
    const VF m = hn::Sub(hn::Mul(hn::Set(df, 2.0f), l), v);
    const VF sv = hn::Div(hn::Sub(v, m), v);
    const VF h6 = hn::Mul(h, hn::Set(df, 6.0f));
    // The fraction is taken from the integer part; a sextant above 5 counts as 0.
    const auto in_range = hn::And(hn::Ge(h6, zero), hn::Lt(h6, hn::Set(df, 7.0f)));
    const VI whole =
        hn::IfThenElse(hn::RebindMask(di, in_range),
                       hn::ConvertTo(di, hn::IfThenElse(in_range, h6, zero)), hn::Zero(di));
    const VF fract = hn::Sub(h6, hn::ConvertTo(df, whole));
    const VI sextant = hn::IfThenElse(hn::Gt(whole, hn::Set(di, 5)), hn::Zero(di), whole);
    const VF t = hn::Mul(hn::Mul(v, sv), fract);
    const VF mid1 = hn::Add(m, t), mid2 = hn::Sub(v, t);
    auto is = [&](int32_t k) {
        return hn::RebindMask(df, hn::Eq(sextant, hn::Set(di, k)));
    };
    // Sextants 0 .. 5: (v, mid1, m), (mid2, v, m), (m, v, mid1), (m, mid2, v), (mid1, m, v),
    // (v, m, mid2).
    r = hn::IfThenElse(hn::Or(is(0), is(5)), v,
                       hn::IfThenElse(is(1), mid2, hn::IfThenElse(is(4), mid1, m)));
    g = hn::IfThenElse(hn::Or(is(1), is(2)), v,
                       hn::IfThenElse(is(0), mid1, hn::IfThenElse(is(3), mid2, m)));
    b = hn::IfThenElse(hn::Or(is(3), is(4)), v,
                       hn::IfThenElse(is(2), mid1, hn::IfThenElse(is(5), mid2, m)));
    const auto dark = hn::Le(v, zero);
    r = hn::IfThenElse(dark, zero, r);
    g = hn::IfThenElse(dark, zero, g);
    b = hn::IfThenElse(dark, zero, b);
}

// The hue and saturation of `from` with the luminance of `lit`, both in fixed point, as
// fixed-point channels.
void ColourBlend(VI fr, VI fg, VI fb, VI lr, VI lg, VI lb, VI& xr, VI& xg, VI& xb) {
    const DF df;
    const DI di;
    const HueSaturationLanes hs = HueSaturationOf(FromFixed(fr), FromFixed(fg), FromFixed(fb));
    // Luminance: weights 77, 150, 28 (adding up to 255, not 256).
    const VI sum = hn::Add(hn::Add(hn::Mul(hn::Set(di, 77), lr), hn::Mul(hn::Set(di, 150), lg)),
                           hn::Mul(hn::Set(di, 28), lb));
    const VF brightness = FromFixed(hn::ShiftRight<8>(sum));
    // How bright the hue is at half lightness.
    VF cr, cg, cb;
    RgbOf(hs.h, hn::Set(df, 0.5f), hs.s, cr, cg, cb);
    VF c0 = hn::Add(hn::Add(hn::Mul(hn::Set(df, 0.28f), cr), hn::Mul(hn::Set(df, 0.52f), cg)),
                    hn::Mul(hn::Set(df, 0.2f), cb));
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.0f), half = hn::Set(df, 0.5f);
    c0 = hn::IfThenElse(hn::Lt(c0, zero), zero, hn::IfThenElse(hn::Lt(one, c0), one, c0));
    const VF above =
        hn::Add(hn::Mul(hn::Div(hn::Sub(brightness, c0), hn::Sub(one, c0)), half), half);
    const VF below = hn::Mul(hn::Div(brightness, c0), half);
    VF l = hn::IfThenElse(hn::Lt(c0, brightness), above, below);
    l = hn::IfThenElse(hn::Le(brightness, zero), zero, l);
    l = hn::IfThenElse(hn::Ge(brightness, one), one, l);
    VF r, g, b;
    RgbOf(hs.h, l, hs.s, r, g, b);
    xr = ToFixed(r);
    xg = ToFixed(g);
    xb = ToFixed(b);
}

// The sun's samples of a row, read into lanes: red, green, blue and alpha of `lanes` pixels
// side by side. They are gathered from their cells straight into the lanes where the floats
// sit at whole float steps from an address a float may sit at; anything else, and a row's last
// pixels (lanes past its end hold zeros), are copied a pixel at a time.
class SampleLanes {
public:
    explicit SampleLanes(const GlueRow& row)
        : row_(row), gathers_(row.stride % sizeof(float) == 0 &&
                              reinterpret_cast<uintptr_t>(row.samples) % alignof(float) == 0 &&
                              row.stride / sizeof(float) <= size_t(INT32_MAX) / hn::Lanes(DF())),
          offsets_(hn::Mul(hn::Iota(DI(), 0),
                           hn::Set(DI(), int32_t(gathers_ ? row.stride / sizeof(float) : 0)))) {}

    // Pixels n .. n + here − 1.
    void load(int32_t n, int32_t here, hn::Vec<DF>& r, hn::Vec<DF>& g, hn::Vec<DF>& b,
              hn::Vec<DF>& a) {
        const DF df;
        const int32_t lanes = int32_t(hn::Lanes(df));
        const unsigned char* from = row_.samples + size_t(n) * row_.stride;
        if (gathers_ && here == lanes) {
            const float* base = reinterpret_cast<const float*>(from);
            r = hn::GatherIndex(df, base, offsets_);
            g = hn::GatherIndex(df, base + 1, offsets_);
            b = hn::GatherIndex(df, base + 2, offsets_);
            a = hn::GatherIndex(df, base + 3, offsets_);
            return;
        }
        for (int32_t i = 0; i < lanes; ++i) {
            float c[4] = {0, 0, 0, 0};
            if (i < here) {
                std::memcpy(c, from + size_t(i) * row_.stride, sizeof c);
            }
            for (int k = 0; k < 4; ++k) {
                copied_[k][i] = c[k];
            }
        }
        r = hn::Load(df, copied_[0]);
        g = hn::Load(df, copied_[1]);
        b = hn::Load(df, copied_[2]);
        a = hn::Load(df, copied_[3]);
    }

    // The disc openness of pixels n .. n + here − 1.
    VI openness(int32_t n, int32_t here) {
        const DI di;
        const int32_t lanes = int32_t(hn::Lanes(di));
        const unsigned char* from = row_.samples + size_t(n) * row_.stride + row_.openness_offset;
        if (gathers_ && row_.openness_offset % sizeof(int32_t) == 0 && here == lanes) {
            return hn::GatherIndex(di, reinterpret_cast<const int32_t*>(from), offsets_);
        }
        for (int32_t i = 0; i < lanes; ++i) {
            int32_t k = 0;
            if (i < here) {
                std::memcpy(&k, from + size_t(i) * row_.stride, sizeof k);
            }
            copied_openness_[i] = k;
        }
        return hn::Load(di, copied_openness_);
    }

private:
    static constexpr size_t kMost = HWY_MAX_BYTES / sizeof(float);
    const GlueRow& row_;
    const bool gathers_;
    const VI offsets_;
    HWY_ALIGN float copied_[4][kMost];
    HWY_ALIGN int32_t copied_openness_[kMost];
};

// The per-pixel step's arithmetic, lane by lane, for the glue M on an 8 or 16-bit image. For
// the usual layouts (red, green, blue and maybe alpha, nothing else) the image is read and the
// results written interleaved in the lanes; other layouts go a pixel at a time through arrays.
template <GlueMode M>
int32_t StoreGlued(const GlueRow& row, int32_t count, float scale, int32_t limit) {
    // The image behind is read for the blend, and for the fade of a partly selected pixel.
    const bool reads = M != GlueMode::normal || row.mask != nullptr;
    const DF df;
    const DI di;
    const hn::Rebind<uint8_t, DI> d8;
    const hn::Rebind<uint16_t, DI> d16;
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const auto store_scale = hn::Set(df, scale), store_limit = hn::Set(df, float(limit));
    const auto limit_i = hn::Set(di, limit);
    const int32_t lanes = int32_t(hn::Lanes(df));
    // trunc(v × scale) bounded to 0 .. limit; NaN and values not above 0 give 0.
    auto stored = [&](hn::Vec<DF> v) {
        const auto p = hn::Mul(v, store_scale);
        const auto positive = hn::Gt(p, zero);
        const auto full = hn::Ge(p, store_limit);
        const auto whole = hn::ConvertTo(di, hn::IfThenElse(hn::AndNot(full, positive), p, zero));
        return hn::IfThenElse(hn::RebindMask(di, full), limit_i, whole);
    };
    // A blended channel back as a value of at most full intensity.
    auto unfixed = [&](VI x) {
        const VF back = FromFixed(x);
        return hn::IfThenElse(hn::Gt(back, one), one, back);
    };

    SampleLanes samples(row);
    const bool eight = row.bytes == 1;
    const bool aligned16 =
        eight || (reinterpret_cast<uintptr_t>(row.out) % alignof(uint16_t) == 0 &&
                  reinterpret_cast<uintptr_t>(row.in) % alignof(uint16_t) == 0);
    const bool rgb = row.step == 3 * row.bytes && !row.alpha;
    const bool rgba = row.step == 4 * row.bytes && row.alpha && row.alpha_at == 3 * row.bytes;
    const bool interleaves = (rgb || rgba) && aligned16;
    // Three or four planes, the fourth the alpha when the image behind has one.
    const bool reads_interleaved =
        (row.in_step == 3 * row.bytes && !row.in_alpha) ||
        (row.in_step == 4 * row.bytes && (!row.in_alpha || row.alpha_at == 3 * row.bytes));

    constexpr size_t kMost = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN int32_t out[4][kMost];
    for (int32_t n = 0; n < count; n += lanes) {
        const int32_t here = std::min(lanes, count - n);
        const bool whole = here == lanes;
        hn::Vec<DF> r, g, b, a;
        samples.load(n, here, r, g, b, a);
        // Alpha: raised a little for integer images, then held to 0 .. 1, NaN as 0.
        a = hn::Mul(a, hn::Set(df, 1.007f));
        a = hn::IfThenElse(hn::Lt(a, zero), zero, hn::IfThenElse(hn::Lt(one, a), one, a));
        a = hn::IfThenElse(hn::Eq(a, a), a, zero);
        // Negative light is none (NaN is left to the fixed point).
        r = hn::IfThenElse(hn::Lt(r, zero), zero, r);
        g = hn::IfThenElse(hn::Lt(g, zero), zero, g);
        b = hn::IfThenElse(hn::Lt(b, zero), zero, b);
        // Lanes past the row's end hold zeros; only real pixels may stop the walk.
        const auto real = hn::FirstN(df, size_t(here));
        const auto hot = hn::Or(hn::Or(hn::Gt(r, one), hn::Gt(g, one)), hn::Gt(b, one));
        if (!hn::AllFalse(df, hn::And(hot, real))) {
            return n;
        }
        // The image behind, in fixed point: an 8-bit value as the per-pixel step reads it, a
        // 16-bit one as it stands (v / 32768 truncated back to fixed point is v). Its alpha
        // stays as stored until the fade needs it.
        VI ir = hn::Zero(di), ig = ir, ib = ir, ia = ir;
        if (reads) {
            const unsigned char* behind = row.in + size_t(n) * row.in_step;
            if (whole && reads_interleaved && aligned16) {
                auto read = [&](auto d, const auto* at) {
                    hn::Vec<decltype(d)> v0, v1, v2, v3;
                    if (row.in_step == 3 * row.bytes) {
                        hn::LoadInterleaved3(d, at, v0, v1, v2);
                    } else {
                        hn::LoadInterleaved4(d, at, v0, v1, v2, v3);
                    }
                    ir = hn::PromoteTo(di, v0);
                    ig = hn::PromoteTo(di, v1);
                    ib = hn::PromoteTo(di, v2);
                    if (row.in_step == 4 * row.bytes) {
                        ia = hn::PromoteTo(di, v3);
                    }
                };
                if (eight) {
                    read(d8, behind);
                } else {
                    read(d16, reinterpret_cast<const uint16_t*>(behind));
                }
            } else {
                HWY_ALIGN int32_t image[4][kMost];
                for (int32_t i = 0; i < lanes; ++i) {
                    for (int k = 0; k < 4; ++k) {
                        int32_t v = 0;
                        if (i < here && (k < 3 || row.in_alpha)) {
                            const size_t plane = k < 3 ? size_t(k) * row.bytes : row.alpha_at;
                            const unsigned char* at = behind + size_t(i) * row.in_step + plane;
                            if (eight) {
                                v = *at;
                            } else {
                                uint16_t w;
                                std::memcpy(&w, at, sizeof w);
                                v = w;
                            }
                        }
                        image[k][i] = v;
                    }
                }
                ir = hn::Load(di, image[0]);
                ig = hn::Load(di, image[1]);
                ib = hn::Load(di, image[2]);
                ia = hn::Load(di, image[3]);
            }
            if (eight) {
                ir = hn::GatherIndex(di, kByteFixed.data(), ir);
                ig = hn::GatherIndex(di, kByteFixed.data(), ig);
                ib = hn::GatherIndex(di, kByteFixed.data(), ib);
            }
        }
        VI xr, xg, xb;
        if constexpr (M == GlueMode::composite) {
            // Inside the disc the sun replaces the image; outside it the light is added.
            const VI k = samples.openness(n, here);
            const auto odd = hn::Or(hn::Lt(k, hn::Zero(di)), hn::Gt(k, hn::Set(di, 4)));
            if (!hn::AllFalse(di, hn::And(odd, hn::RebindMask(di, real)))) {
                return n;
            }
            const VI one_i = hn::Set(di, kFixedOne);
            auto add = [&](VI S, VI I) {
                return hn::Min(hn::Add(S, hn::ShiftRight<2>(hn::Mul(k, I))), one_i);
            };
            xr = add(ToFixed(r), ir);
            xg = add(ToFixed(g), ig);
            xb = add(ToFixed(b), ib);
        } else if constexpr (M == GlueMode::color) {
            ColourBlend(ToFixed(r), ToFixed(g), ToFixed(b), ir, ig, ib, xr, xg, xb);
        } else if constexpr (M == GlueMode::luminance) {
            ColourBlend(ir, ig, ib, ToFixed(r), ToFixed(g), ToFixed(b), xr, xg, xb);
        } else {
            xr = blend_lanes<M>(di, ToFixed(r), ir);
            xg = blend_lanes<M>(di, ToFixed(g), ig);
            xb = blend_lanes<M>(di, ToFixed(b), ib);
        }
        VF fr = unfixed(xr), fg = unfixed(xg), fb = unfixed(xb);
        if (row.mask != nullptr) {
            // A partly selected pixel fades from the image behind (as read: fixed point over
            // 32768, exactly the per-pixel step's value) toward the result.
            HWY_ALIGN int32_t cover[kMost] = {};
            for (int32_t i = 0; i < here; ++i) {
                cover[i] = row.mask[n + i];
            }
            const VF f = hn::Div(hn::ConvertTo(df, hn::Load(di, cover)), hn::Set(df, 255.0f));
            const auto fade = hn::Lt(f, one);
            auto faded = [&](VF result, VF base) {
                return hn::IfThenElse(fade, hn::Add(base, hn::Mul(f, hn::Sub(result, base))),
                                      result);
            };
            VF base_alpha = one;
            if (row.in_alpha) {
                const VI at = eight ? hn::GatherIndex(di, kByteFixed.data(), ia) : ia;
                base_alpha = FromFixed(at);
            }
            fr = faded(fr, FromFixed(ir));
            fg = faded(fg, FromFixed(ig));
            fb = faded(fb, FromFixed(ib));
            a = faded(a, base_alpha);
        }
        const VI sr = stored(fr);
        const VI sg = stored(fg);
        const VI sb = stored(fb);
        const VI sa = stored(a);
        unsigned char* to = row.out + size_t(n) * row.step;
        if (interleaves && whole) {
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

int32_t GlueStore(const GlueRow& row, int32_t count, float scale, int32_t limit, int32_t mode) {
    switch (GlueMode(mode)) {
    case GlueMode::normal:
        return StoreGlued<GlueMode::normal>(row, count, scale, limit);
    case GlueMode::procedural_plus:
        return StoreGlued<GlueMode::procedural_plus>(row, count, scale, limit);
    case GlueMode::procedural_minus:
        return StoreGlued<GlueMode::procedural_minus>(row, count, scale, limit);
    case GlueMode::difference:
    case GlueMode::exclusion:
        return StoreGlued<GlueMode::exclusion>(row, count, scale, limit);
    case GlueMode::lighten:
        return StoreGlued<GlueMode::lighten>(row, count, scale, limit);
    case GlueMode::darken:
        return StoreGlued<GlueMode::darken>(row, count, scale, limit);
    case GlueMode::add:
        return StoreGlued<GlueMode::add>(row, count, scale, limit);
    case GlueMode::subtract:
        return StoreGlued<GlueMode::subtract>(row, count, scale, limit);
    case GlueMode::multiply:
        return StoreGlued<GlueMode::multiply>(row, count, scale, limit);
    case GlueMode::screen:
        return StoreGlued<GlueMode::screen>(row, count, scale, limit);
    case GlueMode::hard_light:
        return StoreGlued<GlueMode::hard_light>(row, count, scale, limit);
    case GlueMode::overlay:
        return StoreGlued<GlueMode::overlay>(row, count, scale, limit);
    case GlueMode::superlay:
        return StoreGlued<GlueMode::superlay>(row, count, scale, limit);
    case GlueMode::linear_light:
        return StoreGlued<GlueMode::linear_light>(row, count, scale, limit);
    case GlueMode::pin_light:
        return StoreGlued<GlueMode::pin_light>(row, count, scale, limit);
    case GlueMode::color:
        return StoreGlued<GlueMode::color>(row, count, scale, limit);
    case GlueMode::luminance:
        return StoreGlued<GlueMode::luminance>(row, count, scale, limit);
    case GlueMode::composite:
        return StoreGlued<GlueMode::composite>(row, count, scale, limit);
    }
    return 0;
}

// The per-pixel step for a 32-bit float image, lane by lane: no glue applies there, the light
// is stored as it is, held to 0 .. 65535 (NaN as 0), and its alpha to 0 .. 1.
void FloatStore(const GlueRow& row, int32_t count) {
    const DF df;
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f), most = hn::Set(df, 65535.0f);
    const int32_t lanes = int32_t(hn::Lanes(df));
    SampleLanes samples(row);
    const bool aligned = reinterpret_cast<uintptr_t>(row.out) % alignof(float) == 0;
    const bool rgb = row.step == 3 * sizeof(float) && !row.alpha;
    const bool rgba =
        row.step == 4 * sizeof(float) && row.alpha && row.alpha_at == 3 * sizeof(float);
    constexpr size_t kMost = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN float out[4][kMost];
    // Above 0 (NaN and −0 give +0), then at most `top`.
    auto held = [&](hn::Vec<DF> v, hn::Vec<DF> top) {
        return hn::IfThenElse(hn::Gt(v, zero), hn::Min(v, top), zero);
    };
    for (int32_t n = 0; n < count; n += lanes) {
        const int32_t here = std::min(lanes, count - n);
        const bool whole = here == lanes;
        hn::Vec<DF> r, g, b, a;
        samples.load(n, here, r, g, b, a);
        r = held(r, most);
        g = held(g, most);
        b = held(b, most);
        a = held(a, one);
        unsigned char* to = row.out + size_t(n) * row.step;
        if (whole && aligned && rgb) {
            hn::StoreInterleaved3(r, g, b, df, reinterpret_cast<float*>(to));
            continue;
        }
        if (whole && aligned && rgba) {
            hn::StoreInterleaved4(r, g, b, a, df, reinterpret_cast<float*>(to));
            continue;
        }
        hn::Store(r, df, out[0]);
        hn::Store(g, df, out[1]);
        hn::Store(b, df, out[2]);
        hn::Store(a, df, out[3]);
        for (int32_t i = 0; i < here; ++i, to += row.step) {
            for (int k = 0; k < 3; ++k) {
                std::memcpy(to + size_t(k) * sizeof(float), &out[k][i], sizeof(float));
            }
            if (row.alpha) {
                std::memcpy(to + row.alpha_at, &out[3][i], sizeof(float));
            }
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(GlueStore);
HWY_EXPORT(FloatStore);

bool glue_in_lanes(int32_t mode, bool editable_transparency) {
    // On a transparent layer the composite glue makes the sun a colour with its own alpha:
    // that is left to the per-pixel step.
    return mode >= 1 && mode <= kGlueModeCount &&
           !(GlueMode(mode) == GlueMode::composite && editable_transparency);
}

int32_t glue_store(const GlueRow& row, int32_t count, float scale, int32_t limit, int32_t mode) {
    if (count <= 0 || mode < 1 || mode > kGlueModeCount) {
        return 0;
    }
    return HWY_DYNAMIC_DISPATCH(GlueStore)(row, count, scale, limit, mode);
}

void float_store(const GlueRow& row, int32_t count) {
    if (count > 0) {
        HWY_DYNAMIC_DISPATCH(FloatStore)(row, count);
    }
}

} // namespace lumenfold
#endif // HWY_ONCE
