#include "composite/pixel_io.h"

#include <cstring>

namespace lumenfold {

namespace {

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

inline size_t sample_bytes(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::depth8:
        return 1;
    case PixelDepth::depth16:
        return 2;
    case PixelDepth::float32:
        return 4;
    case PixelDepth::none:
        break;
    }
    return 0;
}

// v / 255 for every byte, the same quotients without a division per sample.
struct ByteScale {
    float value[256];
    ByteScale() {
        for (int v = 0; v < 256; ++v) {
            value[v] = float(v) / 255.0f;
        }
    }
};
const ByteScale kByteScale;

inline float load_sample(const unsigned char* at, PixelDepth depth) {
    switch (depth) {
    case PixelDepth::depth8:
        return kByteScale.value[*at];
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
        *at = store_8bit(value);
        return;
    case PixelDepth::depth16: {
        const uint16_t v = store_16bit(value);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case PixelDepth::float32: {
        const float v = store_float(value);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case PixelDepth::none:
        return;
    }
}

// Address of pixel (x, y) of a tile buffer, or nullptr when it lies outside the tile.
template <typename Byte>
Byte* tile_pixel(Byte* data, int32_t row_bytes, int32_t planes, const PixelTarget& target,
                 int32_t x, int32_t y, bool two_dimensional) {
    const TileBuffers& tile = target.tile;
    if (data == nullptr || !tile.rect.contains(x, y)) {
        return nullptr;
    }
    const size_t dx = size_t(x - tile.rect.left);
    const size_t dy = two_dimensional ? size_t(y - tile.rect.top) : 0;
    return data + dy * size_t(row_bytes) + dx * size_t(planes) * sample_bytes(target.layout.depth);
}

} // namespace

float channel_scale(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::depth8:
        return 255.0f;
    case PixelDepth::depth16:
        return 32768.0f;
    case PixelDepth::float32:
    case PixelDepth::none:
        break;
    }
    return 1.0f;
}

uint8_t store_8bit(float value) {
    return uint8_t(truncated(value, 255.0f, 255));
}

uint16_t store_16bit(float value) {
    return uint16_t(truncated(value, 32768.0f, 32768));
}

float store_float(float value) {
    return value > 0.0f ? value : 0.0f;
}

void read_background_pixel(const PixelTarget& target, int32_t x, int32_t y, PixelRGBA& out,
                           bool two_dimensional) {
    if (target.target == RenderTarget::offscreen) {
        out = PixelRGBA{};
        return;
    }
    const ImageLayout& layout = target.layout;
    const size_t bytes = sample_bytes(layout.depth);
    const int32_t planes = target.tile.in_planes;
    if (bytes == 0 || planes <= 0) {
        return;
    }
    const auto* pixel = tile_pixel(static_cast<const unsigned char*>(target.tile.in_data),
                                   target.tile.in_row_bytes, planes, target, x, y, two_dimensional);
    if (pixel == nullptr) {
        return;
    }
    if (layout.planes >= 3 && planes >= 3) {
        out.red = load_sample(pixel, layout.depth);
        out.green = load_sample(pixel + bytes, layout.depth);
        out.blue = load_sample(pixel + 2 * bytes, layout.depth);
    } else {
        out.red = out.green = out.blue = load_sample(pixel, layout.depth);
    }
    out.alpha = 1.0f;
    if (layout.transparency && layout.transparency_plane >= 0 &&
        layout.transparency_plane < planes) {
        out.alpha = load_sample(pixel + size_t(layout.transparency_plane) * bytes, layout.depth);
    }
}

void write_pixel(const PixelTarget& target, int32_t x, int32_t y, const PixelRGBA& colour,
                 bool two_dimensional) {
    switch (target.target) {
    case RenderTarget::offscreen:
        return; // offscreen pictures arrive with the image pyramid
    case RenderTarget::preview: {
        const PreviewBuffer& preview = target.preview;
        if (preview.base == nullptr || x < 0 || y < 0 || x >= preview.width ||
            y >= preview.height) {
            return;
        }
        uint8_t* at = preview.base + size_t(y) * size_t(preview.row_stride) + size_t(x);
        if (preview.planes >= 3) {
            at[0] = store_8bit(colour.red);
            at[preview.plane_stride] = store_8bit(colour.green);
            at[2 * size_t(preview.plane_stride)] = store_8bit(colour.blue);
        } else if (preview.planes > 0) {
            at[0] = store_8bit(colour.green);
        }
        return;
    }
    case RenderTarget::host_image:
        break;
    }

    const ImageLayout& layout = target.layout;
    const size_t bytes = sample_bytes(layout.depth);
    const int32_t planes = target.tile.out_planes;
    if (bytes == 0 || planes <= 0) {
        return;
    }
    auto* pixel = tile_pixel(static_cast<unsigned char*>(target.tile.out_data),
                             target.tile.out_row_bytes, planes, target, x, y, two_dimensional);
    if (pixel == nullptr) {
        return;
    }
    if (layout.planes >= 3 && planes >= 3) {
        put_sample(pixel, layout.depth, colour.red);
        put_sample(pixel + bytes, layout.depth, colour.green);
        put_sample(pixel + 2 * bytes, layout.depth, colour.blue);
    } else {
        put_sample(pixel, layout.depth, colour.green);
    }
    if (layout.transparency && layout.transparency_plane >= 0 &&
        layout.transparency_plane < planes) {
        put_sample(pixel + size_t(layout.transparency_plane) * bytes, layout.depth, colour.alpha);
    }
}

} // namespace lumenfold
