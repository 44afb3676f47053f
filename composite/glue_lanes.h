#pragma once

// The per-pixel step of the normal glue, for pixels side by side in SIMD lanes: the default
// glue, which needs nothing of the image behind. It gives, bit for bit, the stored values the
// per-pixel step gives (combine_pixel) for 8 and 16-bit images of three or more planes without
// a selection mask; the row walk uses it there and stays the reference.

#include <cstddef>
#include <cstdint>

namespace lumenfold {

// How many pixels the row walk hands to the per-pixel step where the lanes stop at a pixel
// over full intensity: such pixels come in patches (the sun's core).
constexpr int32_t kGlueRun = 64;

// A row of the sun's samples and where their stored values go. Pixel i's red, green, blue and
// alpha are the four floats at samples + i × stride. Its red is stored at out + i × step, its
// green and blue after it, each `bytes` wide (1 for 8 bits, 2 for 16, in the machine's order),
// and its alpha `alpha_at` bytes into the pixel when `alpha`.
struct NormalGlueRow {
    const unsigned char* samples = nullptr;
    size_t stride = 0;
    unsigned char* out = nullptr;
    size_t step = 0;
    size_t bytes = 1;
    bool alpha = false;
    size_t alpha_at = 0;
};

// Stores the first pixels of the row, at most `count`, as trunc(value × scale) bounded to
// 0 .. limit (255 and 255 for 8 bits, 32768 and 32768 for 16), and returns how many it stored:
// `count`, or fewer where it stopped before the lanes holding a pixel with a channel over full
// intensity. The hot overflow, which lends that pixel's excess to its other channels, is left
// to the per-pixel step; nothing is stored from those lanes on.
int32_t normal_glue_store(const NormalGlueRow& row, int32_t count, float scale, int32_t limit);

} // namespace lumenfold
