#pragma once

// Pictures held in the program's own memory (offscreen renders for the exports, loaded
// pictures), stored in blocks of 512 × 512 pixels, with a pyramid of reduced copies: level 0
// is the picture, each further level halves the one above it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "composite/pixel_io.h"
#include "platform/pixel_rect.h"

namespace lumenfold {

// Pixel formats, by code: bytes per pixel and the value that stands for full intensity.
enum class PictureFormat : int32_t {
    grey8 = 0,      // 1 byte, 255
    grey16 = 1,     // 2 bytes, 32768
    grey_half = 2,  // 2 bytes, a half-precision float, 1.0
    rgba8 = 3,      // 4 bytes, 255
    rgba16 = 4,     // 8 bytes, 32768
    grey_float = 5, // 4 bytes, 1.0
    vector16 = 7,   // 6 bytes: two signed 16-bit channels (a slope field) and a spare word
    rgba_float = 9, // 16 bytes, 1.0
};

int32_t bytes_per_pixel(PictureFormat format);
float full_intensity(PictureFormat format);
bool is_known_format(int32_t code);

constexpr int32_t kPyramidBlock = 512;
constexpr int64_t kMaxPictureStorage = int64_t(8) << 30; // bytes of all levels together
constexpr int32_t kMaxLevels = 20;

// How a picture's levels were last built.
enum class PyramidState : int32_t { none = 0, by_pool = 1, here = 2 };

struct PyramidLevel {
    int32_t width = 0, height = 0;
    int32_t blocks_across = 0;
    int32_t first_block = 0; // index of the level's first block in the picture's block table
};

class PyramidImage {
public:
    // A picture of width × height in `format`, with reduced levels unless `single_level`.
    // Every block is allocated here; nullptr when any allocation fails (nothing is kept).
    static std::unique_ptr<PyramidImage> create(int32_t width, int32_t height, PictureFormat format,
                                                bool single_level = false, bool resample = false);

    PictureFormat format() const { return format_; }
    int32_t levels() const { return int32_t(levels_.size()); }
    bool has_pyramid() const { return levels_.size() > 1; }
    bool resampled() const { return resample_; } // float resampling instead of the 6 × 6 kernel
    int32_t width(int32_t level = 0) const;
    int32_t height(int32_t level = 0) const;
    PyramidState state() const { return state_; }
    void set_state(PyramidState s) { state_ = s; }

    // Sets every sample of every level to 0.
    void clear();

    // The address of pixel (x, y) of a level; nullptr outside it.
    uint8_t* pixel(int32_t level, int32_t x, int32_t y);
    const uint8_t* pixel(int32_t level, int32_t x, int32_t y) const;

    // The colour at (x, y) with edge pixels repeated: each channel ÷ the format's full intensity;
    // one-channel formats give grey with alpha 1. Zero for a level without storage.
    PixelRGBA pixel_at(int32_t level, int32_t x, int32_t y) const;
    // Stores a colour at (x, y) of a level: 8 and 16-bit channels as trunc(value × unit),
    // floats as they are. Pixels outside the level are ignored.
    void store(int32_t level, int32_t x, int32_t y, const PixelRGBA& colour);

private:
    PictureFormat format_ = PictureFormat::rgba8;
    bool resample_ = false;
    PyramidState state_ = PyramidState::none;
    std::vector<PyramidLevel> levels_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<int32_t> block_rows_; // bytes per row of each block
};

// Level 0 of a picture as a render target.
class PyramidTarget final : public OffscreenPicture {
public:
    explicit PyramidTarget(PyramidImage& image) : image_(image) {}
    void read(int32_t x, int32_t y, PixelRGBA& out) const override;
    void write(int32_t x, int32_t y, const PixelRGBA& colour) override;
    bool holds_floats() const override;

private:
    PyramidImage& image_;
};

// The size of level `level` of a width × height picture: each level halves the one above, a
// half pixel counting as a whole, then rounds an odd result above 2 up to even. 0 × 0 beyond
// the last level (the first of 1 × 1, at most 20 levels).
PixelRect level_size(int32_t width, int32_t height, int32_t level);

// Computes level + 1 inside `rect` (clipped to that level and to non-negative coordinates)
// from `level`: the 6 × 6 kernel for integer formats (÷ 1630, limited to the unit) and float
// RGBA (÷ 1640, limited to 0..65535), twice the mean of four for the vector format.
void reduce_tile(PyramidImage& image, int32_t level, const PixelRect& rect);

// The floating-point variant for pictures flagged to resample: six bilinear samples per axis
// combined with symmetric binomial weights.
void resample_tile(PyramidImage& image, int32_t level, const PixelRect& rect);

// Builds the levels below `from_level` on the render pool, one level after the other.
void build_pyramid(PyramidImage& image, int32_t from_level, int32_t processors);

// Builds the levels first .. last (clamped to those that exist) on the calling thread, for the
// part of level `first` inside `rect`.
void build_levels_here(PyramidImage& image, int32_t first, int32_t last, const PixelRect& rect);

} // namespace lumenfold
