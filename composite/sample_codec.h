#pragma once

// Converting one pixel between its stored samples and the working float form. Shared by the
// per-pixel reads and writes and by the row loop of the per-pixel step, so that both store
// exactly the same values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "composite/pixel_io.h"

namespace lumenfold::codec {

// trunc(value × scale) bounded to 0 .. limit; NaN gives 0.
inline int32_t truncated(float value, float scale, int32_t limit) {
    const float product = value * scale;
    if (!(product > 0.0f)) {
        return 0;
    }
    if (product >= float(limit)) {
        return limit;
    }
    return int32_t(product);
}

// How a working value is stored in an integer sample: trunc(value × scale) bounded to
// 0 .. limit. 16-bit samples hold 1.0 as 32768.
struct StoreRange {
    float scale;
    int32_t limit;
};
constexpr StoreRange kStore8{255.0f, 255};
constexpr StoreRange kStore16{32768.0f, 32768};

inline uint8_t store8(float value) {
    return uint8_t(truncated(value, kStore8.scale, kStore8.limit));
}
inline uint16_t store16(float value) {
    return uint16_t(truncated(value, kStore16.scale, kStore16.limit));
}
inline float store32(float value) {
    return value > 0.0f ? value : 0.0f;
}

constexpr size_t sample_bytes(PixelDepth depth) {
    return depth == PixelDepth::depth8    ? 1
           : depth == PixelDepth::depth16 ? 2
           : depth == PixelDepth::float32 ? 4
                                          : 0;
}

// An 8-bit sample as a working value: ceil(v × 32768 / 255) / 32768, the fixed-point value
// just above v / 255. It is exact in a float, the blend's truncation to fixed point gives that
// value back unchanged, and the store's trunc(value × 255) gives v back: a pixel the blend
// leaves unchanged keeps its byte. (v / 255 itself would come back as v − 1 for most v.)
constexpr float byte_to_unit(int32_t v) {
    return float((v * 32768 + 254) / 255) / 32768.0f;
}
constexpr std::array<float, 256> kByteScale = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) {
        t[size_t(v)] = byte_to_unit(v);
    }
    return t;
}();

inline float load_sample(const unsigned char* at, PixelDepth depth) {
    switch (depth) {
    case PixelDepth::depth8:
        return kByteScale[*at];
    case PixelDepth::depth16: {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return float(v) / 32768.0f;
    }
    case PixelDepth::float32: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case PixelDepth::none:
        break;
    }
    return 0.0f;
}

inline void put_sample(unsigned char* at, PixelDepth depth, float value) {
    switch (depth) {
    case PixelDepth::depth8:
        *at = store8(value);
        return;
    case PixelDepth::depth16: {
        const uint16_t v = store16(value);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case PixelDepth::float32: {
        const float v = store32(value);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case PixelDepth::none:
        return;
    }
}

// Whether a pixel of `planes` samples holds the layer's transparency.
inline bool has_transparency_plane(const ImageLayout& layout, int32_t planes) {
    return layout.transparency && layout.transparency_plane >= 0 &&
           layout.transparency_plane < planes;
}

// The pixel at `pixel` with `planes` samples, as floats: grey images give one value in red,
// green and blue; alpha comes from the transparency plane, or is 1.
inline void load_pixel(const unsigned char* pixel, const ImageLayout& layout, int32_t planes,
                       PixelRGBA& out) {
    const size_t bytes = sample_bytes(layout.depth);
    if (layout.planes >= 3 && planes >= 3) {
        out.red = load_sample(pixel, layout.depth);
        out.green = load_sample(pixel + bytes, layout.depth);
        out.blue = load_sample(pixel + 2 * bytes, layout.depth);
    } else {
        out.red = out.green = out.blue = load_sample(pixel, layout.depth);
    }
    out.alpha = 1.0f;
    if (has_transparency_plane(layout, planes)) {
        out.alpha = load_sample(pixel + size_t(layout.transparency_plane) * bytes, layout.depth);
    }
}

// Stores `colour` into the pixel at `pixel` with `planes` samples: grey images take the green
// value; the transparency plane takes alpha.
inline void store_pixel(unsigned char* pixel, const ImageLayout& layout, int32_t planes,
                        const PixelRGBA& colour) {
    const size_t bytes = sample_bytes(layout.depth);
    if (layout.planes >= 3 && planes >= 3) {
        put_sample(pixel, layout.depth, colour.red);
        put_sample(pixel + bytes, layout.depth, colour.green);
        put_sample(pixel + 2 * bytes, layout.depth, colour.blue);
    } else {
        put_sample(pixel, layout.depth, colour.green);
    }
    if (has_transparency_plane(layout, planes)) {
        put_sample(pixel + size_t(layout.transparency_plane) * bytes, layout.depth, colour.alpha);
    }
}

} // namespace lumenfold::codec
