/*
 * Holds a picture and its reduced levels as square blocks, converts between stored channels and
 * normalised RGBA, and builds each level from the one above. create lays out every level's blocks
 * in one list, and each level records its first block and how many blocks span a row, which
 * pixel() uses to turn coordinates into a block and an offset. The renderer writes level 0 through
 * PyramidTarget. reduce_tile, or resample_tile for float pictures made with resampling, then fills
 * level l + 1 from level l: either the whole picture on the render pool (build_pyramid) or one
 * changed rectangle on the calling thread (build_levels_here).
 */
#include "render/pyramid_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "composite/sample_codec.h"
#include "render/render_pool.h"

namespace lumenfold {

namespace {

// The 6 × 6 reduction kernel: rows 2y − 2 .. 2y + 3, columns 2x − 2 .. 2x + 3. Sums to 1640.
constexpr int32_t kKernel[6][6] = {
    {0, 1, 4, 4, 1, 0},       {1, 16, 64, 64, 16, 1}, {4, 64, 256, 256, 64, 4},
    {4, 64, 256, 256, 64, 4}, {1, 16, 64, 64, 16, 1}, {0, 1, 4, 4, 1, 0},
};

// Four channels for the RGBA formats, two for vector16, and one for any other format.
int32_t channels_of(PictureFormat f) {
    switch (f) {
    case PictureFormat::rgba8:
    case PictureFormat::rgba16:
    case PictureFormat::rgba_float:
        return 4;
    case PictureFormat::vector16:
        return 2;
    default:
        return 1;
    }
}

bool is_float_format(PictureFormat f) {
    return f == PictureFormat::grey_half || f == PictureFormat::grey_float ||
           f == PictureFormat::rgba_float;
}

// Decodes an IEEE half. Exponent 0 is subnormal (mantissa × 2^−24), 31 is infinity or NaN, and
// otherwise the hidden bit is added, giving (1024 + mantissa) × 2^(exponent − 25). Example: 0x3C00
// has exponent 15 and mantissa 0, which gives 1024 × 2^−10 = 1.
float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) {
        value = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa ? NAN : INFINITY;
    } else {
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    }
    return sign ? -value : value;
}

// Encodes a half, rounding with lround. Values from 65520 up become infinity, values below 2^−24
// become a zero that keeps the sign, and NaN becomes a quiet NaN.
uint16_t float_to_half(float v) {
    if (std::isnan(v)) {
        return 0x7E00;
    }
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    v = std::fabs(v);
    if (v >= 65520.0f) {
        return uint16_t(sign | 0x7C00);
    }
    if (v < std::ldexp(1.0f, -24)) {
        return sign;
    }
    int exponent;
    const float m = std::frexp(v, &exponent); // v = m × 2^exponent, m in [0.5, 1)
    // Below 2^−14 the half is subnormal and is stored as v × 2^24, rounded.
    if (exponent < -13) {
        return uint16_t(sign | uint16_t(std::lround(std::ldexp(v, 24))));
    }
    // The mantissa is added rather than OR-ed, so a rounding up to 1024 carries into the exponent.
    // Example: 4095/4096 has frexp exponent 0 and gives a mantissa of 1023.5, which rounds to
    // 1024; (14 << 10) + 1024 is 0x3C00, exactly 1.
    const uint32_t mantissa = uint32_t(std::lround((m * 2 - 1) * 1024));
    return uint16_t(sign | ((uint32_t(exponent + 14) << 10) + mantissa));
}

// Channel c of a stored pixel, as the stored number (integers as they are, floats as floats).
double load_channel(const uint8_t* p, PictureFormat f, int32_t c) {
    switch (f) {
    case PictureFormat::grey8:
    case PictureFormat::rgba8:
        return p[c];
    case PictureFormat::grey16:
    case PictureFormat::rgba16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return v;
    }
    // The single half channel is read from p whatever c is, as store_channel writes it.
    case PictureFormat::grey_half: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return half_to_float(v);
    }
    case PictureFormat::grey_float:
    case PictureFormat::rgba_float: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
    }
    case PictureFormat::vector16: {
        int16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return v;
    }
    }
    return 0;
}

// Integer formats convert by plain truncation, so callers limit v to the type's range first.
void store_channel(uint8_t* p, PictureFormat f, int32_t c, double v) {
    switch (f) {
    case PictureFormat::grey8:
    case PictureFormat::rgba8:
        p[c] = uint8_t(v);
        return;
    case PictureFormat::grey16:
    case PictureFormat::rgba16: {
        const uint16_t s = uint16_t(v);
        std::memcpy(p + 2 * c, &s, 2);
        return;
    }
    case PictureFormat::grey_half: {
        const uint16_t s = float_to_half(float(v));
        std::memcpy(p, &s, 2);
        return;
    }
    case PictureFormat::grey_float:
    case PictureFormat::rgba_float: {
        const float s = float(v);
        std::memcpy(p + 4 * c, &s, 4);
        return;
    }
    case PictureFormat::vector16: {
        const int16_t s = int16_t(v);
        std::memcpy(p + 2 * c, &s, 2);
        return;
    }
    }
}

// trunc(value × unit) limited to 0 .. unit; NaN gives 0.
double to_stored(float value, double unit) {
    // Example: 0.5 with unit 255 gives 127.5, stored as 127, while 1.2 gives 306, limited to 255.
    // Negative values fail v > 0 just as NaN does.
    const double v = double(value) * unit;
    if (!(v > 0)) {
        return 0;
    }
    return std::trunc(std::min(v, unit));
}

// A level past the last has zero size, so nothing of rect survives.
PixelRect clip_to_level(const PyramidImage& image, int32_t level, const PixelRect& rect) {
    return intersect(rect, {0, 0, image.height(level), image.width(level)});
}

} // namespace

int32_t bytes_per_pixel(PictureFormat format) {
    switch (format) {
    case PictureFormat::grey8:
        return 1;
    case PictureFormat::grey16:
    case PictureFormat::grey_half:
        return 2;
    case PictureFormat::rgba8:
    case PictureFormat::grey_float:
        return 4;
    case PictureFormat::vector16:
        return 6;
    case PictureFormat::rgba16:
        return 8;
    case PictureFormat::rgba_float:
        return 16;
    }
    return 0;
}

// The stored value meaning full intensity: 255 for 8-bit and 32768 for 16-bit formats. Half, float
// and vector16 take 1.
float full_intensity(PictureFormat format) {
    switch (format) {
    case PictureFormat::grey8:
    case PictureFormat::rgba8:
        return 255.0f;
    case PictureFormat::grey16:
    case PictureFormat::rgba16:
        return 32768.0f;
    default:
        return 1.0f;
    }
}

bool is_known_format(int32_t code) {
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 5 ||
           code == 7 || code == 9;
}

// Each step halves both sides, rounding up, then makes an odd side above 2 even. Example: 5 × 3
// gives 4 × 2 at level 1, 2 × 1 at level 2 and 1 × 1 at level 3. Asking past 1 × 1, or past
// kMaxLevels, gives an empty rectangle.
PixelRect level_size(int32_t width, int32_t height, int32_t level) {
    int32_t w = std::max(width, 0), h = std::max(height, 0);
    for (int32_t l = 0; l < level; ++l) {
        if ((w <= 1 && h <= 1) || l + 1 >= kMaxLevels) {
            return {};
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        if (w > 2 && w % 2 == 1) {
            ++w;
        }
        if (h > 2 && h % 2 == 1) {
            ++h;
        }
    }
    return {0, 0, h, w};
}

std::unique_ptr<PyramidImage> PyramidImage::create(int32_t width, int32_t height,
                                                   PictureFormat format, bool single_level,
                                                   bool resample) {
    if (width <= 0 || height <= 0 || !is_known_format(int32_t(format))) {
        return nullptr;
    }
    // The levels below the picture add at most a third to it. A picture that could not be held
    // is refused before anything is allocated, rather than filling memory block by block.
    const double total = double(width) * double(height) * bytes_per_pixel(format) * 4.0 / 3.0;
    if (total > double(kMaxPictureStorage)) {
        return nullptr;
    }
    auto image = std::unique_ptr<PyramidImage>(new (std::nothrow) PyramidImage);
    if (!image) {
        return nullptr;
    }
    image->format_ = format;
    image->resample_ = resample;
    const size_t bpp = size_t(bytes_per_pixel(format));
    try {
        // Levels follow one another in blocks_, each as a row-major run of blocks. The last block
        // of a row or column is narrower or shorter where the level does not divide evenly.
        for (int32_t l = 0; l < kMaxLevels; ++l) {
            const PixelRect size = level_size(width, height, l);
            if (size.empty()) {
                break;
            }
            PyramidLevel level;
            level.width = size.width();
            level.height = size.height();
            level.blocks_across = (level.width + kPyramidBlock - 1) / kPyramidBlock;
            level.first_block = int32_t(image->blocks_.size());
            const int32_t blocks_down = (level.height + kPyramidBlock - 1) / kPyramidBlock;
            for (int32_t by = 0; by < blocks_down; ++by) {
                for (int32_t bx = 0; bx < level.blocks_across; ++bx) {
                    const size_t bw =
                        size_t(std::min(kPyramidBlock, level.width - bx * kPyramidBlock));
                    const size_t bh =
                        size_t(std::min(kPyramidBlock, level.height - by * kPyramidBlock));
                    // The () zero-fills each block, so a fresh picture reads as zero at every
                    // level.
                    auto block =
                        std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bw * bh * bpp]());
                    if (!block) {
                        return nullptr; // a failed block releases the whole picture
                    }
                    image->blocks_.push_back(std::move(block));
                    // The block's row stride in bytes, which is smaller for an edge block than for
                    // a full one.
                    image->block_rows_.push_back(int32_t(bw * bpp));
                }
            }
            image->levels_.push_back(level);
            // single_level keeps only level 0. Otherwise the levels end at 1 × 1, or when
            // level_size gives an empty size.
            if (single_level || (level.width == 1 && level.height == 1)) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // A vector that cannot grow throws bad_alloc. Returning drops the unique_ptr, which frees
        // every block made so far.
        return nullptr;
    }
    return image;
}

// Width and height are 0 for a level outside 0 .. levels() − 1, so callers can treat such a level
// as empty.
int32_t PyramidImage::width(int32_t level) const {
    return level >= 0 && level < levels() ? levels_[size_t(level)].width : 0;
}

int32_t PyramidImage::height(int32_t level) const {
    return level >= 0 && level < levels() ? levels_[size_t(level)].height : 0;
}

// With block side B, pixel (x, y) lies in block first_block + (y / B) × blocks_across + x / B, at
// row y % B of that block's stride and column x % B. Coordinates outside the level, or a level
// that does not exist, give null.
const uint8_t* PyramidImage::pixel(int32_t level, int32_t x, int32_t y) const {
    if (level < 0 || level >= levels()) {
        return nullptr;
    }
    const PyramidLevel& l = levels_[size_t(level)];
    if (x < 0 || y < 0 || x >= l.width || y >= l.height) {
        return nullptr;
    }
    const int32_t block = l.first_block + (y / kPyramidBlock) * l.blocks_across + x / kPyramidBlock;
    return blocks_[size_t(block)].get() +
           size_t(y % kPyramidBlock) * size_t(block_rows_[size_t(block)]) +
           size_t(x % kPyramidBlock) * size_t(bytes_per_pixel(format_));
}

uint8_t* PyramidImage::pixel(int32_t level, int32_t x, int32_t y) {
    return const_cast<uint8_t*>(std::as_const(*this).pixel(level, x, y));
}

// Coordinates outside the level repeat its edge pixels. Values are divided by full_intensity, so
// 8-bit 255 and 16-bit 32768 both read as 1. A format with fewer than four channels reads channel
// 0 as grey with alpha 1.
PixelRGBA PyramidImage::pixel_at(int32_t level, int32_t x, int32_t y) const {
    if (width(level) <= 0 || height(level) <= 0) {
        return {};
    }
    const uint8_t* p =
        pixel(level, std::clamp(x, 0, width(level) - 1), std::clamp(y, 0, height(level) - 1));
    const float unit = full_intensity(format_);
    if (channels_of(format_) == 4) {
        return {
            float(load_channel(p, format_, 0)) / unit, float(load_channel(p, format_, 1)) / unit,
            float(load_channel(p, format_, 2)) / unit, float(load_channel(p, format_, 3)) / unit};
    }
    const float v = float(load_channel(p, format_, 0)) / unit;
    return {v, v, v, 1.0f};
}

// Blocks next to each other in a row are separate allocations, so each row is cleared in runs at
// most one block wide.
void PyramidImage::clear() {
    const size_t bpp = size_t(bytes_per_pixel(format_));
    for (int32_t level = 0; level < levels(); ++level) {
        for (int32_t y = 0; y < height(level); ++y) {
            for (int32_t x = 0; x < width(level); x += kPyramidBlock) {
                const size_t run = size_t(std::min(kPyramidBlock, width(level) - x));
                std::memset(pixel(level, x, y), 0, run * bpp);
            }
        }
    }
}

// A point outside the level is ignored. Float channels are stored as given, without limits.
void PyramidImage::store(int32_t level, int32_t x, int32_t y, const PixelRGBA& c) {
    uint8_t* p = pixel(level, x, y);
    if (p == nullptr) {
        return;
    }
    const float values[4] = {c.red, c.green, c.blue, c.alpha};
    switch (format_) {
    case PictureFormat::rgba8:
    case PictureFormat::rgba16:
        for (int32_t ch = 0; ch < 4; ++ch) {
            store_channel(p, format_, ch, to_stored(values[ch], full_intensity(format_)));
        }
        return;
    case PictureFormat::rgba_float:
        for (int32_t ch = 0; ch < 4; ++ch) {
            store_channel(p, format_, ch, values[ch]);
        }
        return;
    default:
        return; // other formats hold data the renderer does not write
    }
}

// A point outside level 0 leaves out as it was.
void PyramidTarget::read(int32_t x, int32_t y, PixelRGBA& out) const {
    const uint8_t* p = image_.pixel(0, x, y);
    if (p == nullptr) {
        return;
    }
    // Bytes are read as the host image's are, so that an unchanged pixel keeps its value.
    switch (image_.format()) {
    case PictureFormat::rgba8:
        out = {codec::kByteScale[p[0]], codec::kByteScale[p[1]], codec::kByteScale[p[2]],
               codec::kByteScale[p[3]]};
        return;
    case PictureFormat::grey8:
        out = {codec::kByteScale[p[0]], codec::kByteScale[p[0]], codec::kByteScale[p[0]], 1.0f};
        return;
    default:
        out = image_.pixel_at(0, x, y);
        return;
    }
}

void PyramidTarget::write(int32_t x, int32_t y, const PixelRGBA& colour) {
    image_.store(0, x, y, colour);
}

bool PyramidTarget::holds_floats() const {
    return is_float_format(image_.format());
}

// rect is in level + 1 coordinates and is clipped to that level. The last level, or a level that
// does not exist, has nothing below it and is left alone.
void reduce_tile(PyramidImage& image, int32_t level, const PixelRect& rect) {
    if (level < 0 || level + 1 >= image.levels()) {
        return;
    }
    const PixelRect r = clip_to_level(image, level + 1, rect);
    const PictureFormat f = image.format();
    const int32_t channels = channels_of(f);
    const int32_t w = image.width(level), h = image.height(level);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            uint8_t* out = image.pixel(level + 1, x, y);
            if (f == PictureFormat::vector16) {
                // Twice the mean of the four: a slope per pixel stays a slope per pixel.
                for (int32_t c = 0; c < 2; ++c) {
                    double sum = 0;
                    for (int32_t dy = 0; dy < 2; ++dy) {
                        for (int32_t dx = 0; dx < 2; ++dx) {
                            // Pixels past the right or bottom edge repeat the last column or row.
                            // Example: slopes of 10 in all four sum to 40, and 20 is stored.
                            sum += load_channel(image.pixel(level, std::min(2 * x + dx, w - 1),
                                                            std::min(2 * y + dy, h - 1)),
                                                f, c);
                        }
                    }
                    store_channel(out, f, c, std::trunc(std::clamp(sum / 2, -32767.0, 32767.0)));
                }
                continue;
            }
            // Source rows and columns are clamped to the level's edges, and the kernel's zero
            // corners are skipped.
            double sums[4] = {0, 0, 0, 0};
            for (int32_t ky = 0; ky < 6; ++ky) {
                const int32_t sy = std::clamp(2 * y - 2 + ky, 0, h - 1);
                for (int32_t kx = 0; kx < 6; ++kx) {
                    const int32_t weight = kKernel[ky][kx];
                    if (weight == 0) {
                        continue;
                    }
                    const uint8_t* p = image.pixel(level, std::clamp(2 * x - 2 + kx, 0, w - 1), sy);
                    for (int32_t c = 0; c < channels; ++c) {
                        sums[c] += weight * load_channel(p, f, c);
                    }
                }
            }
            for (int32_t c = 0; c < channels; ++c) {
                if (is_float_format(f)) {
                    // Float sums are divided by the kernel's total and limited to 0 .. 65535.
                    store_channel(out, f, c, std::clamp(sums[c] * (1.0 / 1640), 0.0, 65535.0));
                } else {
                    // 1/1630 rather than 1/1640: reduced levels come out slightly brighter.
                    const double unit = full_intensity(f);
                    // Example: an even 8-bit area of 200 sums to 328000 and stores 201, while 255
                    // would give 256.56 and is limited to 255. The sums are never negative, so no
                    // lower limit is needed.
                    store_channel(out, f, c, std::trunc(std::min(sums[c] * (1.0 / 1630), unit)));
                }
            }
        }
    }
}

// Each output pixel becomes a 6 × 6 weighted sum of bilinear samples of the level above. Formats
// other than the two 32-bit float ones go to reduce_tile.
void resample_tile(PyramidImage& image, int32_t level, const PixelRect& rect) {
    const PictureFormat f = image.format();
    if (f != PictureFormat::rgba_float && f != PictureFormat::grey_float) {
        reduce_tile(image, level, rect);
        return;
    }
    if (level < 0 || level + 1 >= image.levels()) {
        return;
    }
    const PixelRect r = clip_to_level(image, level + 1, rect);
    const int32_t channels = channels_of(f);
    const int32_t w = image.width(level), h = image.height(level);
    // The ratio of the two levels' sizes, which the rounding and padding in level_size keep from
    // being exactly 2. Example: 5 columns over 4 give 1.25.
    const double sx = double(w) / image.width(level + 1);
    const double sy = double(h) / image.height(level + 1);
    // Samples sit at ±0.25, ±0.75 and ±1.25 output pixels from the output pixel's centre. Their
    // weights on each axis are 1, 5, 10, 10, 5, 1 over 32, so the 36 products sum to 1.
    constexpr double kOffsets[6] = {-1.25, -0.75, -0.25, 0.25, 0.75, 1.25};
    constexpr double kWeights[6] = {1 / 32.0, 5 / 32.0, 10 / 32.0, 10 / 32.0, 5 / 32.0, 1 / 32.0};
    auto sample = [&](double px, double py, int32_t c) {
        // Bilinear, edge pixels repeated.
        const double fx = std::floor(px), fy = std::floor(py);
        const double ax = px - fx, ay = py - fy;
        const int32_t x0 = std::clamp(int32_t(fx), 0, w - 1),
                      x1 = std::clamp(int32_t(fx) + 1, 0, w - 1);
        const int32_t y0 = std::clamp(int32_t(fy), 0, h - 1),
                      y1 = std::clamp(int32_t(fy) + 1, 0, h - 1);
        const double top = load_channel(image.pixel(level, x0, y0), f, c) * (1 - ax) +
                           load_channel(image.pixel(level, x1, y0), f, c) * ax;
        const double bottom = load_channel(image.pixel(level, x0, y1), f, c) * (1 - ax) +
                              load_channel(image.pixel(level, x1, y1), f, c) * ax;
        return top * (1 - ay) + bottom * ay;
    };
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            uint8_t* out = image.pixel(level + 1, x, y);
            for (int32_t c = 0; c < channels; ++c) {
                double sum = 0;
                for (int32_t j = 0; j < 6; ++j) {
                    // Pixel centres map as (x + 0.5) × s − 0.5. Example: x = 0, offset −1.25 and s
                    // = 2 give px = −2, whose clamped sample is the edge column.
                    const double py = (y + 0.5 + kOffsets[j]) * sy - 0.5;
                    for (int32_t i = 0; i < 6; ++i) {
                        const double px = (x + 0.5 + kOffsets[i]) * sx - 0.5;
                        sum += kWeights[i] * kWeights[j] * sample(px, py, c);
                    }
                }
                store_channel(out, f, c, std::clamp(sum, 0.0, 65535.0));
            }
        }
    }
}

namespace {

// Each pool job's rect is a tile of level + 1, filled by the method that the job's kind names.
class LevelJobs final : public JobHandler {
public:
    LevelJobs(PyramidImage& image, int32_t level) : image_(image), level_(level) {}
    void run_job(RenderJob& job) override {
        if (job.kind == kJobKindPyramidResample) {
            resample_tile(image_, level_, job.buffer.rect);
        } else {
            reduce_tile(image_, level_, job.buffer.rect);
        }
    }

private:
    PyramidImage& image_;
    int32_t level_;
};

} // namespace

// Hands the levels to the pool one run_jobs call at a time, in order from from_level, because
// level l + 1 is computed from level l. The tiles of each new level are that call's jobs.
void build_pyramid(PyramidImage& image, int32_t from_level, int32_t processors) {
    if (!image.has_pyramid()) {
        return;
    }
    for (int32_t l = std::max(from_level, 0); l + 1 < image.levels(); ++l) {
        LevelJobs jobs(image, l);
        PoolOptions options;
        options.processors = processors;
        options.job_buffers = false; // level jobs write into the picture itself
        const int32_t kind = image.resampled() ? kJobKindPyramidResample : kJobKindPyramidReduce;
        run_jobs(kind,
                 make_plan(TilingKind::tiles, {0, 0, image.height(l + 1), image.width(l + 1)}),
                 jobs, options);
    }
    image.set_state(PyramidState::by_pool);
}

// Updates levels first + 1 .. last + 1 for a changed rect given in level first's coordinates, on
// the calling thread.
void build_levels_here(PyramidImage& image, int32_t first, int32_t last, const PixelRect& rect) {
    if (!image.has_pyramid()) {
        return;
    }
    PixelRect r = rect;
    for (int32_t l = std::max(first, 0); l <= last && l + 1 < image.levels(); ++l) {
        // Each step halves the rectangle and widens it by 2 on every side, because a reduced pixel
        // reads source pixels from 2 before to 3 past twice its coordinate. Example: rows 10 .. 20
        // become rows 3 .. 12, then are clipped to the level.
        r = clip_to_level(
            image, l + 1,
            {r.top / 2 - 2, r.left / 2 - 2, (r.bottom + 1) / 2 + 2, (r.right + 1) / 2 + 2});
        if (image.resampled()) {
            resample_tile(image, l, r);
        } else {
            reduce_tile(image, l, r);
        }
    }
    image.set_state(PyramidState::here);
}

} // namespace lumenfold
