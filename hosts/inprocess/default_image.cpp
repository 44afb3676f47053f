/*
 * Builds the built-in 8-bit RGB picture row by row. Each row's colour depends only on its height,
 * so it is computed once and written across the whole row. Above the horizon, at 82% of the
 * height, a curved blend runs from zenith to middle to glow; below it, the land darkens downwards.
 */
#include "hosts/inprocess/default_image.h"

#include <algorithm>
#include <cmath>

namespace lumenfold::host {

namespace {

float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

} // namespace

HostImage dusk_sky(int32_t width, int32_t height) {
    HostImage image = HostImage::make(width, height, 3, false, SampleType::u8);
    const float horizon = 0.82f;
    for (int32_t y = 0; y < height; ++y) {
        // A one-row image gets v = 0, which avoids dividing by zero.
        const float v = height > 1 ? float(y) / float(height - 1) : 0.0f;
        float rgb[3];
        if (v < horizon) {
            // Zenith blue through violet to an orange glow at the horizon.
            const float t = std::pow(v / horizon, 1.6f);
            const float zenith[3] = {18, 26, 72}, middle[3] = {92, 60, 120},
                        glow[3] = {246, 146, 70};
            for (int c = 0; c < 3; ++c) {
                rgb[c] = t < 0.6f ? mix(zenith[c], middle[c], t / 0.6f)
                                  : mix(middle[c], glow[c], (t - 0.6f) / 0.4f);
            }
        } else {
            // Land: dark, slightly lit near the horizon.
            const float t = (v - horizon) / (1 - horizon);
            const float near[3] = {52, 34, 40}, far[3] = {14, 10, 16};
            for (int c = 0; c < 3; ++c) {
                // t * 1.5 reaches 1 two thirds of the way down the land, so the bottom third is
                // the flat far colour.
                rgb[c] = mix(near[c], far[c], std::min(t * 1.5f, 1.0f));
            }
        }
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.set_sample(x, y, c, std::clamp(rgb[c], 0.0f, 255.0f));
            }
        }
    }
    return image;
}

} // namespace lumenfold::host
