#pragma once

// The per-pixel step of a render: the sun's sample is prepared, blended with the pixel already
// in the target by the glue mode, faded by the selection and written.

#include <cstddef>
#include <cstdint>

#include "composite/pixel_io.h"

namespace lumenfold {

// What stays the same for every pixel of a render.
struct CombineSettings {
    int32_t glue = 1;
    bool float_target = false; // no glue: the light passes through, up to 65535
    bool grey = false;         // the image has fewer than 3 planes
    bool editable_transparency = false;
    bool glue_reads_image = true; // the blend depends on the image's pixel
};

CombineSettings combine_settings(const PixelTarget& target, int32_t glue);

// True when the target holds 32-bit float pixels: the host image at 32 bits; never the preview.
bool is_float_target(const PixelTarget& target);

// The preview's checkerboard behind transparent pixels: squares of 8 × 8, grey 1.0 and 0.8.
PixelRGBA checkerboard(int32_t x, int32_t y);

// A sample with more than full intensity in some channel lends the excess to the others.
void hot_overflow(PixelRGBA& colour);

// Lays `top` over `bottom` (colours not premultiplied).
void lay_over(const PixelRGBA& top, PixelRGBA& bottom);

// Combines one sample (changed in place by the pre-steps) with the target at (x, y) and writes
// the result. `disc_openness` is the sample's auxiliary word (0..4).
void combine_pixel(const CombineSettings& settings, const PixelTarget& target, int32_t x, int32_t y,
                   PixelRGBA& sample, int32_t disc_openness, bool two_dimensional);

// Samples laid out in a caller's buffer: sample i's colour (four floats) at base + i × stride,
// its disc openness (a 32-bit word) at base + i × stride + openness_offset.
struct SampleRow {
    const unsigned char* base;
    size_t stride;
    size_t openness_offset;
};

// combine_pixel for the pixels x0 .. x1 − 1 of row y, with the same results, walking the host's
// buffers along the row.
void combine_row(const CombineSettings& settings, const PixelTarget& target, int32_t y, int32_t x0,
                 int32_t x1, const SampleRow& samples);

} // namespace lumenfold
