#include "composite/combine_pixel.h"

#include <algorithm>

#include "composite/glue_modes.h"

namespace lumenfold {

namespace {

float at_most(float v, float top) {
    return v > top ? top : v;
}
float at_least_zero(float v) {
    return v < 0 ? 0 : v;
}

// Coverage of (x, y) by the selection: 1 without a mask, 0 outside the mask's rectangle.
float coverage(const TileBuffers& tile, int32_t x, int32_t y, bool two_dimensional) {
    if (tile.mask == nullptr) {
        return 1.0f;
    }
    if (!tile.mask_rect.contains(x, y)) {
        return 0.0f;
    }
    const size_t dx = size_t(x - tile.mask_rect.left);
    const size_t dy = two_dimensional ? size_t(y - tile.mask_rect.top) : 0;
    return float(tile.mask[dy * size_t(tile.mask_row_bytes) + dx]) / 255.0f;
}

} // namespace

bool is_float_target(const PixelTarget& target) {
    switch (target.target) {
    case RenderTarget::host_image:
        return target.layout.depth == PixelDepth::float32;
    case RenderTarget::preview:
    case RenderTarget::offscreen: // offscreen pictures arrive with their float formats
        break;
    }
    return false;
}

CombineSettings combine_settings(const PixelTarget& target, int32_t glue) {
    CombineSettings s;
    s.glue = glue;
    s.float_target = is_float_target(target);
    s.grey = target.layout.planes < 3;
    s.editable_transparency = target.layout.transparency;
    s.glue_reads_image = glue_reads_image(glue, s.editable_transparency);
    return s;
}

PixelRGBA checkerboard(int32_t x, int32_t y) {
    const float grey = ((x ^ y) & 8) == 0 ? 1.0f : 0.8f;
    return {grey, grey, grey, 1.0f};
}

void hot_overflow(PixelRGBA& c) {
    float excess = 0;
    int over = 0;
    const float channel[3] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; ++i) {
        if (channel[i] > 1) {
            excess += channel[i] - 1;
            over |= 1 << i;
        }
    }
    const float e = excess * 60 / 256;
    const float h = e / 2;
    // One channel over: the other two take half each, then pass their own excess on.
    auto one_over = [h](float& a, float& b) {
        a += h;
        b += h;
        if (a > 1) {
            b += a - 1;
        }
        if (b > 1) {
            a += b - 1;
        }
    };
    switch (over) {
    case 1:
        one_over(c.green, c.blue);
        break;
    case 2:
        one_over(c.red, c.blue);
        break;
    case 4:
        one_over(c.red, c.green);
        break;
    case 3:
        c.blue += e;
        break;
    case 5:
        c.green += e;
        break;
    case 6:
        c.red += e;
        break;
    default:
        break;
    }
}

void lay_over(const PixelRGBA& top, PixelRGBA& bottom) {
    const float a = top.alpha, c = bottom.alpha;
    if (a <= 0) {
        return;
    }
    const float d = a / (a + c - a * c);
    bottom.red += d * (top.red - bottom.red);
    bottom.green += d * (top.green - bottom.green);
    bottom.blue += d * (top.blue - bottom.blue);
    bottom.alpha = c + a * (1 - c);
}

void combine_pixel(const CombineSettings& s, const PixelTarget& target, int32_t x, int32_t y,
                   PixelRGBA& sample, int32_t disc_openness, bool two_dimensional) {
    // 1. Alpha.
    if (!s.float_target) {
        sample.alpha *= 1.007f;
    }
    sample.alpha = std::clamp(sample.alpha, 0.0f, 1.0f);
    if (!(sample.alpha == sample.alpha)) {
        sample.alpha = 0;
    }
    // 2. Negative light (and NaN) becomes none.
    sample.red = at_least_zero(sample.red);
    sample.green = at_least_zero(sample.green);
    sample.blue = at_least_zero(sample.blue);
    // 3. Hot overflow.
    if (!s.float_target) {
        hot_overflow(sample);
    }
    // 4. Grayscale.
    if (s.grey) {
        const float grey = 0.3f * sample.red + 0.59f * sample.green + 0.11f * sample.blue;
        sample.red = sample.green = sample.blue = grey;
    }
    // 5. The background, read only where something uses it: the glue mode, or a selection that
    // fades the result toward it.
    PixelRGBA bg{0, 0, 0, 1};
    const float f = coverage(target.tile, x, y, two_dimensional);
    if (f < 1 || (!s.float_target && s.glue_reads_image)) {
        read_background_pixel(target, x, y, bg, two_dimensional);
    }
    // 6. Blend.
    PixelRGBA result;
    if (s.float_target) {
        result = {at_most(sample.red, 65535), at_most(sample.green, 65535),
                  at_most(sample.blue, 65535), sample.alpha};
    } else {
        blend_glue(sample, bg, result, s.glue, disc_openness, s.editable_transparency);
        result.red = at_most(result.red, 1);
        result.green = at_most(result.green, 1);
        result.blue = at_most(result.blue, 1);
    }
    // 7. The preview shows transparency over a checkerboard.
    const bool preview = target.target == RenderTarget::preview;
    if (preview) {
        PixelRGBA board = checkerboard(x, y);
        lay_over(result, board);
        result = board;
    }
    // 8. Selection.
    if (f < 1) {
        const PixelRGBA base = preview ? checkerboard(x, y) : bg;
        result.red = base.red + f * (result.red - base.red);
        result.green = base.green + f * (result.green - base.green);
        result.blue = base.blue + f * (result.blue - base.blue);
        result.alpha = base.alpha + f * (result.alpha - base.alpha);
    }
    // 9. Write.
    write_pixel(target, x, y, result, true);
}

} // namespace lumenfold
