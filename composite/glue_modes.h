#pragma once

// The nineteen "glue" modes that combine the sun's light with the image, in 32-bit fixed point
// where 0x8000 stands for 1.0.

#include <cstdint>

#include "composite/pixel_io.h"

namespace lumenfold {

enum class GlueMode : int32_t {
    normal = 1,
    procedural_plus = 2,
    procedural_minus = 3,
    difference = 4,
    lighten = 5,
    darken = 6,
    add = 7,
    subtract = 8,
    multiply = 9,
    screen = 10,
    composite = 11,
    hard_light = 12,
    overlay = 13,
    superlay = 14,
    exclusion = 15,
    color = 16,
    luminance = 17,
    linear_light = 18,
    pin_light = 19,
};

constexpr int32_t kGlueModeCount = 19;
constexpr int32_t kFixedOne = 0x8000;

// The mode's name ("screen", "procedural +"), or "" outside 1..19.
const char* glue_name(int32_t mode);

// Blends the sun colour over the image colour by `mode` (any value outside 2..19 blends as
// normal) into `out`: red, green and blue of the blend, alpha the sun's. `disc_openness` (0..4)
// is read by "composite"; on a layer with editable transparency "composite" also rewrites the
// sun's alpha.
void blend_glue(PixelRGBA& sun, const PixelRGBA& image, PixelRGBA& out, int32_t mode,
                int32_t disc_openness, bool editable_transparency);

// Whether a mode's result depends on the image at all: "normal" (and every unknown value) does
// not, nor does "composite" on a layer with editable transparency.
bool glue_reads_image(int32_t mode, bool editable_transparency);

// One channel of a mode that works channel by channel (every mode but composite, color and
// luminance), S the sun and I the image in fixed point.
int32_t glue_channel(int32_t mode, int32_t S, int32_t I);

// Hue and saturation of an RGB colour, and a colour from hue, saturation and a brightness:
// the colour model of "color" and "luminance".
struct HueSaturation {
    float hue;
    float saturation;
};
HueSaturation rgb_to_corrected_hls(float r, float g, float b, float* corrected_lightness = nullptr);
PixelRGBA corrected_hls_to_rgb(float hue, float saturation, float brightness);

} // namespace lumenfold
