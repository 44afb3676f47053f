#pragma once

// The per-channel rules of the glue modes that blend channel by channel, and the conversions
// between float channels and fixed point, for the mode table and for row loops that apply one
// mode to many pixels without a call per channel.

#include <algorithm>
#include <cstdint>

#include "composite/glue_modes.h"

namespace lumenfold::glue {

// Channels are 32-bit fixed point with 0x8000 = 1.0. Products are formed in 64 bits: a sun
// channel can exceed 1.0 after the hot overflow, and its product with a bright image channel
// would not fit 32 bits.
using Fixed = int64_t;
constexpr Fixed kOne = kFixedOne;
constexpr Fixed kHalf = 0x4000;

inline int32_t narrow(Fixed v) {
    return int32_t(std::clamp<Fixed>(v, INT32_MIN, INT32_MAX));
}

inline Fixed blend_normal(Fixed S, Fixed) {
    return S;
}

// The sun's weight is largest on mid-tones (just under one half) and zero on black or white.
inline Fixed blend_procedural_plus(Fixed S, Fixed I) {
    const Fixed h = I / 2;
    const Fixed w = I <= 0x3FFF ? h : kHalf - h;
    return (w * S + (kHalf - w) * I) >> 14;
}
inline Fixed blend_procedural_minus(Fixed S, Fixed I) {
    return std::min(S + ((S * I) >> 15), kOne);
}
// I + S − 2·I·S: difference and exclusion share it.
inline Fixed blend_exclusion(Fixed S, Fixed I) {
    return ((kOne - S) * I + (kOne - I) * S) >> 15;
}
inline Fixed blend_lighten(Fixed S, Fixed I) {
    return I > S ? I : S;
}
inline Fixed blend_darken(Fixed S, Fixed I) {
    return I < S ? I : S;
}
inline Fixed blend_add(Fixed S, Fixed I) {
    return std::min(S + I, kOne);
}
inline Fixed blend_subtract(Fixed S, Fixed I) {
    return std::max<Fixed>(S - I, 0);
}
inline Fixed blend_multiply(Fixed S, Fixed I) {
    return (S * I) >> 15;
}
inline Fixed blend_screen(Fixed S, Fixed I) {
    return S + (((kOne - S) * I) >> 15);
}
inline Fixed blend_hard_light(Fixed S, Fixed I) {
    return S < kHalf ? (I * S) >> 14 : kOne - (((kOne - I) * (kOne - S)) >> 14);
}
inline Fixed blend_overlay(Fixed S, Fixed I) {
    return I < kHalf ? (I * S) >> 14 : kOne - (((kOne - I) * (kOne - S)) >> 14);
}
// An overlay of A = 1 − (1 − multiply)² over B = 1 − (1 − screen)², A acting as the base.
inline Fixed blend_superlay(Fixed S, Fixed I) {
    const Fixed m = (S * I) >> 15;
    const Fixed q = ((kOne - m) * (kOne - m)) >> 15;
    const Fixed A = kOne - q;
    const Fixed n = ((kOne - S) * I) >> 15;
    const Fixed r = kOne - n - S;
    const Fixed p = (r * r) >> 15;
    return A < kHalf ? ((kOne - p) * A) >> 14 : kOne - ((p * q) >> 14);
}
inline Fixed blend_linear_light(Fixed S, Fixed I) {
    const Fixed t = I + 2 * S - kOne;
    return S <= 0x3FFF ? std::max<Fixed>(t, 0) : std::min(t, kOne);
}
inline Fixed blend_pin_light(Fixed S, Fixed I) {
    return S < kHalf ? std::min(I, 2 * S) : std::max(I, 2 * S - kOne);
}

// Float to fixed point, truncating toward zero; NaN and values beyond the 32-bit range are
// held at 0 and at the range's ends.
inline Fixed to_fixed(float v) {
    const float scaled = v * 32768.0f;
    if (!(scaled == scaled)) {
        return 0;
    }
    return Fixed(std::clamp(scaled, -2147483648.0f, 2147483520.0f));
}

inline float from_fixed(Fixed v) {
    return float(v) * 0.000030517578125f;
}

} // namespace lumenfold::glue
