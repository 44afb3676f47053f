#pragma once

// The per-pixel step of the normal glue, for runs of pixels side by side in SIMD lanes: the
// default glue, which needs nothing of the image behind. It gives, bit for bit, the stored
// values the per-pixel step gives (combine_pixel) for 8 and 16-bit images of three or more
// planes without a selection mask; the row walk uses it there and stays the reference.

#include <cstdint>

namespace lumenfold {

// At most this many pixels per call.
constexpr int32_t kGlueRun = 64;

// A run of suns' samples as planes, and what to store for them.
struct NormalGlueRun {
    alignas(64) float red[kGlueRun];
    alignas(64) float green[kGlueRun];
    alignas(64) float blue[kGlueRun];
    alignas(64) float alpha[kGlueRun];
    // Out: the stored samples, 0 .. limit.
    alignas(64) int32_t store_red[kGlueRun];
    alignas(64) int32_t store_green[kGlueRun];
    alignas(64) int32_t store_blue[kGlueRun];
    alignas(64) int32_t store_alpha[kGlueRun];
};

// Fills the run's stored samples for `count` pixels (at most kGlueRun), stored as
// trunc(value × scale) bounded to 0 .. limit (255 and 255 for 8 bits, 32768 and 32768 for 16).
// False when some sample has a channel over full intensity: the hot overflow, which lends its
// excess to the other channels, is left to the per-pixel step, and the run's results are then
// not to be used.
bool normal_glue_lanes(NormalGlueRun& run, int32_t count, float scale, int32_t limit);

} // namespace lumenfold
