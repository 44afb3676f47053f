#pragma once

// The per-pixel step of the glues (but the composite glue on a layer whose transparency is
// kept), and of a 32-bit float image's write, for pixels side by side in SIMD lanes. It gives,
// bit for bit, the stored values the per-pixel step gives (combine_pixel) for images of three or
// more planes, with a selection mask or without (float images without); the row walk uses it
// there and stays the reference.

#include <cstddef>
#include <cstdint>

namespace lumenfold {

// How many pixels the row walk hands to the per-pixel step where the lanes stop (see
// glue_store): such pixels come in patches (the sun's core).
constexpr int32_t kGlueRun = 64;

// A row of the sun's samples, the image's pixels behind them and where the stored values go.
// Pixel i's red, green, blue and alpha samples are the four floats at samples + i × stride.
// The image's red is at in + i × in_step, its green and blue after it; the result's red is
// stored at out + i × step, its green and blue after it, and its alpha `alpha_at` bytes into
// the pixel when `alpha`. Image values are `bytes` wide (1 for 8 bits, 2 for 16, in the
// machine's order). `in` and `out` may be the same row.
struct GlueRow {
    const unsigned char* samples = nullptr;
    size_t stride = 0;
    size_t openness_offset = 0; // where a sample's disc openness (int32) lies in it

    const unsigned char* in = nullptr;
    size_t in_step = 0;
    unsigned char* out = nullptr;
    size_t step = 0;
    size_t bytes = 1;
    bool alpha = false;
    size_t alpha_at = 0;
    // The selection's coverage of each pixel, one byte a pixel (255 = whole), or nullptr when
    // the whole row is selected. Where a pixel is partly selected the result fades toward the
    // image behind, whose alpha is `alpha_at` bytes into its pixel when `in_alpha`, else 1.
    const uint8_t* mask = nullptr;
    bool in_alpha = false;
};

// Whether glue_store blends `mode` (a glue mode number, 1 .. 19) on an image whose
// transparency is kept (`editable_transparency`) or not.
bool glue_in_lanes(int32_t mode, bool editable_transparency);

// Glues and stores the first pixels of the row, at most `count`, with the glue `mode`
// (glue_in_lanes), as trunc(value × scale) bounded to 0 .. limit (255 and 255 for 8 bits,
// 32768 and 32768 for 16), and returns how many it stored: `count`, or fewer where it stopped
// before lanes holding a pixel whose sun has a channel over full intensity (the hot overflow,
// which lends its excess to the other channels, is left to the per-pixel step) or, for the
// composite glue, a disc openness outside 0 .. 4 (the shader gives no other). Nothing is
// stored from those lanes on.
int32_t glue_store(const GlueRow& row, int32_t count, float scale, int32_t limit, int32_t mode);

// Stores `count` pixels of the row on a 32-bit float image (`bytes` 4; `in` is not read): the
// light as it is, held to 0 .. 65535, and its alpha to 0 .. 1, NaN as 0 — what the per-pixel
// step stores there with any glue.
void float_store(const GlueRow& row, int32_t count);

} // namespace lumenfold
