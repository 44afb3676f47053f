/*
 * Reads and writes single pixels on one of three render targets. The offscreen picture is reached
 * through its virtual read and write, the dialog's planar 8-bit preview is written directly, and
 * the host's tile buffers are decoded and encoded by the shared sample codec. Host pixels are
 * located by tile_pixel from render-area coordinates. A pixel outside the tile, a null buffer, or
 * a depth with no sample size is skipped without a write.
 */
#include "composite/pixel_io.h"

#include <cstring>

#include "composite/sample_codec.h"

namespace lumenfold {

namespace {

using codec::sample_bytes;

// Address of pixel (x, y) of a tile buffer, or nullptr when it lies outside the tile.
template <typename Byte>
Byte* tile_pixel(Byte* data, int32_t row_bytes, int32_t planes, const PixelTarget& target,
                 int32_t x, int32_t y, bool two_dimensional) {
    const TileBuffers& tile = target.tile;
    if (data == nullptr || !tile.rect.contains(x, y)) {
        return nullptr;
    }
    // Offsets run from the tile's top-left, and a one-row buffer drops the row offset. For 8 bits,
    // 4 planes, left 100 and x 103, the pixel is 3 × 4 × 1 = 12 bytes into the row.
    const size_t dx = size_t(x - tile.rect.left);
    const size_t dy = two_dimensional ? size_t(y - tile.rect.top) : 0;
    return data + dy * size_t(row_bytes) + dx * size_t(planes) * sample_bytes(target.layout.depth);
}

} // namespace

// Float images and none give 1, so their working values need no scaling.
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
    return codec::store8(value);
}
uint16_t store_16bit(float value) {
    return codec::store16(value);
}
float store_float(float value) {
    return codec::store32(value);
}

void read_background_pixel(const PixelTarget& target, int32_t x, int32_t y, PixelRGBA& out,
                           bool two_dimensional) {
    if (target.target == RenderTarget::offscreen) {
        // Cleared first, so a pixel the offscreen read does not fill comes back as zeros, while
        // host reads outside the tile leave `out` as it was.
        out = PixelRGBA{};
        if (target.offscreen != nullptr) {
            target.offscreen->read(x, y, out);
        }
        return;
    }
    const ImageLayout& layout = target.layout;
    const size_t bytes = sample_bytes(layout.depth);
    const int32_t planes = target.tile.in_planes;
    // Depth none (0 bytes) or a buffer without planes leaves `out` untouched.
    if (bytes == 0 || planes <= 0) {
        return;
    }
    const auto* pixel = tile_pixel(static_cast<const unsigned char*>(target.tile.in_data),
                                   target.tile.in_row_bytes, planes, target, x, y, two_dimensional);
    if (pixel != nullptr) {
        codec::load_pixel(pixel, layout, planes, out);
    }
}

void write_pixel(const PixelTarget& target, int32_t x, int32_t y, const PixelRGBA& colour,
                 bool two_dimensional) {
    switch (target.target) {
    case RenderTarget::offscreen:
        if (target.offscreen != nullptr) {
            target.offscreen->write(x, y, colour);
        }
        return;
    case RenderTarget::preview: {
        const PreviewBuffer& preview = target.preview;
        if (preview.base == nullptr || x < 0 || y < 0 || x >= preview.width ||
            y >= preview.height) {
            return;
        }
        // The preview is planar with one byte per sample: x steps one byte, and each further plane
        // is plane_stride away.
        uint8_t* at = preview.base + size_t(y) * size_t(preview.row_stride) + size_t(x);
        // Fewer than 3 planes receive only green; 0 planes receive nothing.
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
    // Uses the output buffer's own plane count, which can differ from the input's.
    if (bytes == 0 || planes <= 0) {
        return;
    }
    auto* pixel = tile_pixel(static_cast<unsigned char*>(target.tile.out_data),
                             target.tile.out_row_bytes, planes, target, x, y, two_dimensional);
    if (pixel != nullptr) {
        codec::store_pixel(pixel, layout, planes, colour);
    }
}

} // namespace lumenfold
