#include "composite/combine_pixel.h"

#include <algorithm>
#include <cstring>

#include "composite/glue_channels.h"
#include "composite/glue_lanes.h"
#include "composite/glue_modes.h"
#include "composite/sample_codec.h"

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
    case RenderTarget::offscreen:
        return target.offscreen != nullptr && target.offscreen->holds_floats();
    case RenderTarget::preview:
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

namespace {

// The blend of any mode, through the mode table.
struct AnyMode {
    static void blend(PixelRGBA& sun, const PixelRGBA& image, PixelRGBA& out,
                      const CombineSettings& s, int32_t disc_openness) {
        blend_glue(sun, image, out, s.glue, disc_openness, s.editable_transparency);
    }
};

// The blend of one mode that works channel by channel, inlined: the same arithmetic as the
// mode table's.
template <glue::Fixed (*Rule)(glue::Fixed, glue::Fixed)> struct ChannelMode {
    static void blend(PixelRGBA& sun, const PixelRGBA& image, PixelRGBA& out,
                      const CombineSettings&, int32_t) {
        using namespace glue;
        out.red = from_fixed(Rule(to_fixed(sun.red), to_fixed(image.red)));
        out.green = from_fixed(Rule(to_fixed(sun.green), to_fixed(image.green)));
        out.blue = from_fixed(Rule(to_fixed(sun.blue), to_fixed(image.blue)));
        out.alpha = sun.alpha;
    }
};

// The per-pixel step over an access to the target: `io` reads the background, gives the
// selection's coverage and writes the result; `Mode` blends.
template <typename Mode = AnyMode, typename Access>
inline void combine_with(const CombineSettings& s, Access& io, PixelRGBA& sample,
                         int32_t disc_openness) {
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
    // 3. Hot overflow (nothing to lend unless a channel is over full intensity).
    if (!s.float_target && (sample.red > 1 || sample.green > 1 || sample.blue > 1)) {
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
    const float f = io.coverage();
    if (f < 1 || (!s.float_target && s.glue_reads_image)) {
        io.read(bg);
    }
    // 6. Blend.
    PixelRGBA result;
    if (s.float_target) {
        result = {at_most(sample.red, 65535), at_most(sample.green, 65535),
                  at_most(sample.blue, 65535), sample.alpha};
    } else {
        Mode::blend(sample, bg, result, s, disc_openness);
        result.red = at_most(result.red, 1);
        result.green = at_most(result.green, 1);
        result.blue = at_most(result.blue, 1);
    }
    // 7. The preview shows transparency over a checkerboard.
    if (io.preview()) {
        PixelRGBA board = io.checker();
        lay_over(result, board);
        result = board;
    }
    // 8. Selection.
    if (f < 1) {
        const PixelRGBA base = io.preview() ? io.checker() : bg;
        result.red = base.red + f * (result.red - base.red);
        result.green = base.green + f * (result.green - base.green);
        result.blue = base.blue + f * (result.blue - base.blue);
        result.alpha = base.alpha + f * (result.alpha - base.alpha);
    }
    // 9. Write.
    io.write(result);
}

// Any target, one pixel at a time through the pixel reader and writer.
struct PixelAccess {
    const PixelTarget& target;
    int32_t x, y;
    bool two_dimensional;

    float coverage() const { return lumenfold::coverage(target.tile, x, y, two_dimensional); }
    void read(PixelRGBA& bg) const { read_background_pixel(target, x, y, bg, two_dimensional); }
    bool preview() const { return target.target == RenderTarget::preview; }
    PixelRGBA checker() const { return checkerboard(x, y); }
    void write(const PixelRGBA& c) const { write_pixel(target, x, y, c, true); }
};

// A row of the host's tile, walked pixel by pixel with its buffer addresses kept at hand.
struct RowAccess {
    const ImageLayout& layout;
    const unsigned char* in;
    unsigned char* out;
    const uint8_t* mask; // nullptr: the whole row is selected
    int32_t in_planes, out_planes;
    size_t in_step, out_step;

    float coverage() const { return mask ? float(*mask) / 255.0f : 1.0f; }
    void read(PixelRGBA& bg) const { codec::load_pixel(in, layout, in_planes, bg); }
    bool preview() const { return false; }
    PixelRGBA checker() const { return {}; }
    void write(const PixelRGBA& c) const { codec::store_pixel(out, layout, out_planes, c); }
    void next() {
        in += in_step;
        out += out_step;
        if (mask) {
            ++mask;
        }
    }
};

// Sample i of a row: its colour and its disc openness.
inline void read_sample(const SampleRow& samples, int32_t i, PixelRGBA& sample, int32_t& openness) {
    const unsigned char* at = samples.base + size_t(i) * samples.stride;
    std::memcpy(&sample, at, sizeof sample);
    std::memcpy(&openness, at + samples.openness_offset, sizeof openness);
}

template <typename Mode>
void walk_row_as(const CombineSettings& s, RowAccess io, int32_t x0, int32_t x1,
                 const SampleRow& samples) {
    for (int32_t x = x0; x < x1; ++x, io.next()) {
        PixelRGBA sample;
        int32_t openness;
        read_sample(samples, x - x0, sample, openness);
        combine_with<Mode>(s, io, sample, openness);
    }
}

// The layout of a row for the lanes: its samples' and pixels' steps, the width of a stored
// value and where the transparency planes lie. Its addresses are the caller's to set.
GlueRow glue_row(const RowAccess& io, const SampleRow& samples, size_t bytes) {
    GlueRow row;
    row.stride = samples.stride;
    row.openness_offset = samples.openness_offset;
    row.in_step = io.in_step;
    row.step = io.out_step;
    row.bytes = bytes;
    row.alpha = codec::has_transparency_plane(io.layout, io.out_planes);
    row.alpha_at = size_t(io.layout.transparency_plane) * bytes;
    row.in_alpha = codec::has_transparency_plane(io.layout, io.in_planes);
    return row;
}

// A glue in SIMD lanes, for an 8 or 16-bit image of three or more planes: the lanes store the
// row up to a pixel they leave to the per-pixel step (see glue_store), the per-pixel step takes
// the stretch from there, and the lanes go on after it. False when the row is not of that kind.
template <typename Mode>
bool walk_row_in_lanes(const CombineSettings& s, RowAccess io, int32_t x0, int32_t x1,
                       const SampleRow& samples) {
    const ImageLayout& layout = io.layout;
    if (s.float_target || s.grey || layout.planes < 3 || io.in_planes < 3 || io.out_planes < 3 ||
        (layout.depth != PixelDepth::depth8 && layout.depth != PixelDepth::depth16) ||
        !glue_in_lanes(s.glue, s.editable_transparency)) {
        return false;
    }
    const codec::StoreRange range =
        layout.depth == PixelDepth::depth8 ? codec::kStore8 : codec::kStore16;
    GlueRow row = glue_row(io, samples, codec::sample_bytes(layout.depth));
    for (int32_t x = x0; x < x1;) {
        row.samples = samples.base + size_t(x - x0) * samples.stride;
        row.in = io.in;
        row.out = io.out;
        row.mask = io.mask;
        int32_t count = glue_store(row, x1 - x, range.scale, range.limit, s.glue);
        if (count == 0) {
            count = std::min<int32_t>(kGlueRun, x1 - x);
            const SampleRow from{row.samples, samples.stride, samples.openness_offset};
            walk_row_as<Mode>(s, io, x, x + count, from);
        }
        x += count;
        io.in += size_t(count) * io.in_step;
        io.out += size_t(count) * io.out_step;
        if (io.mask != nullptr) {
            io.mask += count;
        }
    }
    return true;
}

// A row of a 32-bit float image of three or more planes without a mask, in lanes: no glue
// applies there. False when the row is not of that kind.
bool walk_float_row_in_lanes(const CombineSettings& s, const RowAccess& io, int32_t x0, int32_t x1,
                             const SampleRow& samples) {
    const ImageLayout& layout = io.layout;
    if (!s.float_target || s.grey || io.mask != nullptr || layout.planes < 3 || io.out_planes < 3 ||
        layout.depth != PixelDepth::float32) {
        return false;
    }
    GlueRow row = glue_row(io, samples, codec::sample_bytes(layout.depth));
    row.samples = samples.base;
    row.out = io.out;
    float_store(row, x1 - x0);
    return true;
}

// A glue that blends channel by channel: in lanes where they serve, else pixel by pixel.
template <glue::Fixed (*Rule)(glue::Fixed, glue::Fixed)>
void walk_channel_row(const CombineSettings& s, const RowAccess& io, int32_t x0, int32_t x1,
                      const SampleRow& samples) {
    if (!walk_row_in_lanes<ChannelMode<Rule>>(s, io, x0, x1, samples)) {
        walk_row_as<ChannelMode<Rule>>(s, io, x0, x1, samples);
    }
}

// The row walk with the mode's blend chosen once for the row.
void walk_row(const CombineSettings& s, const RowAccess& io, int32_t x0, int32_t x1,
              const SampleRow& samples) {
    using namespace glue;
    if (walk_float_row_in_lanes(s, io, x0, x1, samples)) {
        return;
    }
    const int32_t mode = s.glue >= 1 && s.glue <= kGlueModeCount ? s.glue : 1;
    switch (GlueMode(mode)) {
    case GlueMode::normal:
        return walk_channel_row<blend_normal>(s, io, x0, x1, samples);
    case GlueMode::procedural_plus:
        return walk_channel_row<blend_procedural_plus>(s, io, x0, x1, samples);
    case GlueMode::procedural_minus:
        return walk_channel_row<blend_procedural_minus>(s, io, x0, x1, samples);
    case GlueMode::difference:
    case GlueMode::exclusion:
        return walk_channel_row<blend_exclusion>(s, io, x0, x1, samples);
    case GlueMode::lighten:
        return walk_channel_row<blend_lighten>(s, io, x0, x1, samples);
    case GlueMode::darken:
        return walk_channel_row<blend_darken>(s, io, x0, x1, samples);
    case GlueMode::add:
        return walk_channel_row<blend_add>(s, io, x0, x1, samples);
    case GlueMode::subtract:
        return walk_channel_row<blend_subtract>(s, io, x0, x1, samples);
    case GlueMode::multiply:
        return walk_channel_row<blend_multiply>(s, io, x0, x1, samples);
    case GlueMode::screen:
        return walk_channel_row<blend_screen>(s, io, x0, x1, samples);
    case GlueMode::hard_light:
        return walk_channel_row<blend_hard_light>(s, io, x0, x1, samples);
    case GlueMode::overlay:
        return walk_channel_row<blend_overlay>(s, io, x0, x1, samples);
    case GlueMode::superlay:
        return walk_channel_row<blend_superlay>(s, io, x0, x1, samples);
    case GlueMode::linear_light:
        return walk_channel_row<blend_linear_light>(s, io, x0, x1, samples);
    case GlueMode::pin_light:
        return walk_channel_row<blend_pin_light>(s, io, x0, x1, samples);
    case GlueMode::composite:
    case GlueMode::color:
    case GlueMode::luminance:
        if (walk_row_in_lanes<AnyMode>(s, io, x0, x1, samples)) {
            return;
        }
        break;
    }
    walk_row_as<AnyMode>(s, io, x0, x1, samples);
}

} // namespace

void combine_pixel(const CombineSettings& s, const PixelTarget& target, int32_t x, int32_t y,
                   PixelRGBA& sample, int32_t disc_openness, bool two_dimensional) {
    PixelAccess io{target, x, y, two_dimensional};
    combine_with(s, io, sample, disc_openness);
}

void combine_row(const CombineSettings& s, const PixelTarget& target, int32_t y, int32_t x0,
                 int32_t x1, const SampleRow& samples) {
    const TileBuffers& tile = target.tile;
    const ImageLayout& layout = target.layout;
    const size_t bytes = codec::sample_bytes(layout.depth);
    // The row walk serves the host image when the whole row lies in the tile (and in the
    // mask's rectangle, when there is a mask); everything else goes pixel by pixel.
    const bool direct =
        target.target == RenderTarget::host_image && bytes != 0 && tile.in_data != nullptr &&
        tile.out_data != nullptr && tile.in_planes > 0 && tile.out_planes > 0 &&
        x0 >= tile.rect.left && x1 <= tile.rect.right && y >= tile.rect.top &&
        y < tile.rect.bottom &&
        (tile.mask == nullptr || (x0 >= tile.mask_rect.left && x1 <= tile.mask_rect.right &&
                                  y >= tile.mask_rect.top && y < tile.mask_rect.bottom));
    if (!direct) {
        for (int32_t x = x0; x < x1; ++x) {
            PixelRGBA sample;
            int32_t openness;
            read_sample(samples, x - x0, sample, openness);
            combine_pixel(s, target, x, y, sample, openness, true);
        }
        return;
    }
    RowAccess io{layout,
                 static_cast<const unsigned char*>(tile.in_data) +
                     size_t(y - tile.rect.top) * size_t(tile.in_row_bytes) +
                     size_t(x0 - tile.rect.left) * size_t(tile.in_planes) * bytes,
                 static_cast<unsigned char*>(tile.out_data) +
                     size_t(y - tile.rect.top) * size_t(tile.out_row_bytes) +
                     size_t(x0 - tile.rect.left) * size_t(tile.out_planes) * bytes,
                 tile.mask
                     ? tile.mask + size_t(y - tile.mask_rect.top) * size_t(tile.mask_row_bytes) +
                           size_t(x0 - tile.mask_rect.left)
                     : nullptr,
                 tile.in_planes,
                 tile.out_planes,
                 size_t(tile.in_planes) * bytes,
                 size_t(tile.out_planes) * bytes};
    walk_row(s, io, x0, x1, samples);
}

} // namespace lumenfold
