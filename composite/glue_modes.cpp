/*
 * Applies the glue mode numbered 1..19 to the sun's and image's colours: a table maps each number
 * to a name and, for modes that blend channel by channel, a fixed-point function. blend_glue
 * converts both colours to fixed point, then handles normal, composite, or color/luminance itself,
 * or calls the table's per-channel function, and converts the result back. Any number outside the
 * range resolves to the first entry, normal. Color and luminance go through an HLS model whose
 * lightness is corrected by how bright the hue looks at mid lightness.
 */
#include "composite/glue_modes.h"

#include "composite/glue_channels.h"

#include <algorithm>
#include <cmath>

namespace lumenfold {

namespace {

using namespace glue;

using ChannelBlend = Fixed (*)(Fixed S, Fixed I);

struct GlueEntry {
    GlueMode mode;
    const char* name;
    ChannelBlend channel; // nullptr for the modes that blend whole colours
};

// Indexed by mode − 1, so the entries must stay in the enum's order: glue_name reads the name at
// that index, while blend_glue switches on the entry's `mode`, not on the number it was given.
constexpr GlueEntry kGlueTable[kGlueModeCount] = {
    {GlueMode::normal, "normal", blend_normal},
    {GlueMode::procedural_plus, "procedural +", blend_procedural_plus},
    {GlueMode::procedural_minus, "procedural -", blend_procedural_minus},
    {GlueMode::difference, "difference", blend_exclusion},
    {GlueMode::lighten, "lighten", blend_lighten},
    {GlueMode::darken, "darken", blend_darken},
    {GlueMode::add, "add", blend_add},
    {GlueMode::subtract, "subtract", blend_subtract},
    {GlueMode::multiply, "multiply", blend_multiply},
    {GlueMode::screen, "screen", blend_screen},
    {GlueMode::composite, "composite", nullptr},
    {GlueMode::hard_light, "hard light", blend_hard_light},
    {GlueMode::overlay, "overlay", blend_overlay},
    {GlueMode::superlay, "superlay", blend_superlay},
    {GlueMode::exclusion, "exclusion", blend_exclusion},
    {GlueMode::color, "color", nullptr},
    {GlueMode::luminance, "luminance", nullptr},
    {GlueMode::linear_light, "linear light", blend_linear_light},
    {GlueMode::pin_light, "pin light", blend_pin_light},
};

// Any number outside 1..kGlueModeCount (0, 20, negatives) gives the first entry, normal, which
// blend_glue passes through and glue_reads_image treats as not reading the image.
const GlueEntry& entry_for(int32_t mode) {
    const bool known = mode >= 1 && mode <= kGlueModeCount;
    return kGlueTable[known ? mode - 1 : 0];
}

// ---- The hue, lightness and saturation model of "color" and "luminance" ----

struct Hls {
    float h, l, s;
};

// Returns h in 0..1 as sextant / 6, l midway between max and min, and s in 0..1. Pure red: mx 1,
// mn 0, l 0.5, d 1, s 1; r is max and g min, so h = 5 + bc = 6 and out.h = 1.0.
Hls rgb_to_hls(float r, float g, float b) {
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    Hls out{0, (mx + mn) / 2, 0};
    // Black, and any grey (d = 0), keep hue and saturation 0.
    if (out.l <= 0) {
        return out;
    }
    const float d = mx - mn;
    if (d <= 0) {
        return out;
    }
    out.s = out.l <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    const float rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    float h;
    if (r == mx) {
        h = g == mn ? 5 + bc : 1 - gc;
    } else if (g == mx) {
        h = b == mn ? 1 + rc : 3 - bc;
    } else {
        h = r == mn ? 3 + gc : 5 - rc;
    }
    out.h = h / 6;
    return out;
}

// v is the brightest channel and m the darkest; the sextant of the hue decides which channel gets
// v, which gets m and which the value interpolated by fract.
PixelRGBA hls_to_rgb(float h, float l, float s) {
    const float v = l <= 0.5f ? l * (1 + s) : l + s - l * s;
    if (v <= 0) {
        return {0, 0, 0, 1};
    }
    const float m = 2 * l - v;
    const float sv = (v - m) / v;
    const float h6 = h * 6;
    // The fraction is taken from the integer part; a sextant above 5 (a hue of 1.0, which is
    // where pure red lands) then counts as 0.
    const int whole = (h6 >= 0 && h6 < 7) ? int(h6) : 0;
    const float fract = h6 - float(whole);
    // Hue 1.0 (pure red from rgb_to_hls) gives h6 = 6 and fract 0, so with l 0.5 and s 1 the
    // result is {1, 0, 0}.
    const int sextant = whole > 5 ? 0 : whole;
    const float t = v * sv * fract;
    const float mid1 = m + t, mid2 = v - t;
    switch (sextant) {
    case 0:
        return {v, mid1, m, 1};
    case 1:
        return {mid2, v, m, 1};
    case 2:
        return {m, v, mid1, 1};
    case 3:
        return {m, mid2, v, 1};
    case 4:
        return {mid1, m, v, 1};
    default:
        return {v, m, mid2, 1};
    }
}

// The hue's perceived brightness at lightness 0.5, with weights adding up to 1. It is the pivot
// that the corrected model maps lightness 0.5 onto.
float hue_brightness(float h, float s) {
    const PixelRGBA c = hls_to_rgb(h, 0.5f, s);
    return 0.28f * c.red + 0.52f * c.green + 0.2f * c.blue;
}

// The luminance of a fixed-point colour: weights 77, 150, 28 (adding up to 255, not 256).
float luminance_of(Fixed r, Fixed g, Fixed b) {
    // The right shift divides by 256 and the constant is 1 / 32768, so white (32768 each) gives
    // 32640 / 32768 ≈ 0.996.
    return float((77 * r + 150 * g + 28 * b) >> 8) * 0.000030517578125f;
}

} // namespace

// Lightness 0..0.5 maps linearly onto 0..d and 0.5..1 onto d..1, where d is the hue's brightness.
// With l 0.75 and d 0.4: 0.4 + 0.25 × 2 × 0.6 = 0.7.
HueSaturation rgb_to_corrected_hls(float r, float g, float b, float* corrected_lightness) {
    const Hls hls = rgb_to_hls(r, g, b);
    if (corrected_lightness != nullptr) {
        const float d = hue_brightness(hls.h, hls.s);
        *corrected_lightness = hls.l > 0.5f ? d + (hls.l - 0.5f) * 2 * (1 - d) : hls.l * 2 * d;
    }
    return {hls.h, hls.s};
}

// This inverts the mapping of rgb_to_corrected_hls. With c0 0.4 and brightness 0.7: (0.3 / 0.6) ×
// 0.5 + 0.5 = 0.75. The branch order keeps the divisors above 0: 1 − c0 when c0 < brightness < 1,
// and c0 when c0 ≥ brightness > 0.
PixelRGBA corrected_hls_to_rgb(float hue, float saturation, float brightness) {
    const float c0 = std::clamp(hue_brightness(hue, saturation), 0.0f, 1.0f);
    float l;
    if (brightness >= 1) {
        l = 1;
    } else if (brightness <= 0) {
        l = 0;
    } else if (c0 < brightness) {
        l = (brightness - c0) / (1 - c0) * 0.5f + 0.5f;
    } else {
        l = brightness / c0 * 0.5f;
    }
    return hls_to_rgb(hue, l, saturation);
}

// Unlike entry_for, an unknown number gives "" rather than normal's name.
const char* glue_name(int32_t mode) {
    if (mode < 1 || mode > kGlueModeCount) {
        return "";
    }
    return kGlueTable[mode - 1].name;
}

bool glue_reads_image(int32_t mode, bool editable_transparency) {
    const GlueMode m = entry_for(mode).mode;
    // Tests the resolved entry, so unknown numbers count as normal and read nothing.
    return m != GlueMode::normal && !(m == GlueMode::composite && editable_transparency);
}

int32_t glue_channel(int32_t mode, int32_t S, int32_t I) {
    const ChannelBlend blend = entry_for(mode).channel;
    // Modes without a channel function (composite, color, luminance) return S as it is.
    return narrow(blend ? blend(S, I) : S);
}

void blend_glue(PixelRGBA& sun, const PixelRGBA& image, PixelRGBA& out, int32_t mode,
                int32_t disc_openness, bool editable_transparency) {
    const Fixed S[3] = {to_fixed(sun.red), to_fixed(sun.green), to_fixed(sun.blue)};
    Fixed X[3];
    const GlueEntry& entry = entry_for(mode);
    // Normal returns before `image` is converted, consistent with glue_reads_image.
    if (entry.mode == GlueMode::normal) {
        out.red = from_fixed(S[0]);
        out.green = from_fixed(S[1]);
        out.blue = from_fixed(S[2]);
        out.alpha = sun.alpha;
        return;
    }
    const Fixed I[3] = {to_fixed(image.red), to_fixed(image.green), to_fixed(image.blue)};
    switch (entry.mode) {
    case GlueMode::composite: {
        const Fixed k = disc_openness;
        if (!editable_transparency) {
            // Inside the disc the sun replaces the image; outside it the light is added.
            for (int c = 0; c < 3; ++c) {
                // With openness k in 0..4, (k × I) >> 2 adds k quarters of the image. S 16384, I
                // 24576, k 2: 16384 + 12288 = 28672, under the kOne cap.
                X[c] = std::min(S[c] + ((k * I[c]) >> 2), kOne);
            }
            break;
        }
        // On a transparent layer the sun becomes a colour with its own alpha.
        float rgb[3] = {from_fixed(S[0]), from_fixed(S[1]), from_fixed(S[2])};
        const float L =
            std::clamp(2 * (0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2]), 0.0f, 1.0f);
        // P falls from 1 at openness 0 to 0 at openness 4; Q lies between L and 1 for L and P in
        // 0..1. Grey 0.25 at openness 4: L 0.5, P 0, Q 0.5, colour 0.5, alpha 0.5.
        const float P = 1 - float(k) * 0.25f;
        const float Q = L + P * (1 - L);
        // Q is 0 only for a black sun with P 0; the colour then stays 0 rather than being divided.
        if (Q != 0) {
            for (float& v : rgb) {
                v /= Q;
            }
        }
        // Written through the reference, so the caller's sun keeps this alpha, and it becomes
        // out.alpha below.
        sun.alpha = std::max(P, Q);
        for (int c = 0; c < 3; ++c) {
            // Dividing by Q can push a channel above 1, hence the cap.
            X[c] = std::min(to_fixed(rgb[c]), kOne);
        }
        break;
    }
    case GlueMode::color:
    case GlueMode::luminance: {
        // Hue and saturation from one colour, the luminance of the other.
        const bool color = entry.mode == GlueMode::color;
        // Color takes hue and saturation from the sun and brightness from the image; luminance the
        // reverse.
        const Fixed* from = color ? S : I;
        const Fixed* lit = color ? I : S;
        const HueSaturation hs =
            rgb_to_corrected_hls(from_fixed(from[0]), from_fixed(from[1]), from_fixed(from[2]));
        const PixelRGBA rgb =
            corrected_hls_to_rgb(hs.hue, hs.saturation, luminance_of(lit[0], lit[1], lit[2]));
        X[0] = to_fixed(rgb.red);
        X[1] = to_fixed(rgb.green);
        X[2] = to_fixed(rgb.blue);
        break;
    }
    default:
        // Every mode that reaches here has a channel function; all three table entries without one
        // are handled above.
        for (int c = 0; c < 3; ++c) {
            X[c] = entry.channel(S[c], I[c]);
        }
        break;
    }
    out.red = from_fixed(X[0]);
    out.green = from_fixed(X[1]);
    out.blue = from_fixed(X[2]);
    out.alpha = sun.alpha;
}

} // namespace lumenfold
