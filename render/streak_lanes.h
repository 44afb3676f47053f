#pragma once

// The flares' streak walks over a memo's cells, several walks at once: each SIMD lane follows
// one walk, in the walk's own axes (along its longer side, "major", and across it, "minor"),
// stepping through the cells by index. Sums of whole numbers: the lanes give exactly the sums
// the walk of one segment at a time gives.
//
// streak_sums_scalar is the readable reference of the lanes' steps; streak_sums gives the same
// sums on every instruction set it dispatches to.

#include <cstdint>

namespace lumenfold {

// Walks a call takes: a whole number of vectors on every target.
constexpr int32_t kStreakBatch = 64;

// Walks longer than this are left to the one-segment walk (their sums could pass 32 bits).
constexpr int32_t kStreakLaneLength = 1000;

// kStreakBatch walks over a row-major array of cells; lanes past the caller's count have
// length 0. For walk i: its length along its major axis (0 .. kStreakLaneLength) and across
// it; the index of its start cell; the index steps of one cell along the minor axis (to the
// start's neighbour that is blended with it), of one step along the walk's major axis, and of
// its steps across; the index offset from the walked cell to the one blended with it; and the
// offset from the start to the first walked cell (0, or the start's neighbour).
struct StreakWalks {
    alignas(64) int32_t length[kStreakBatch];
    alignas(64) int32_t across[kStreakBatch];
    alignas(64) int32_t start[kStreakBatch];
    alignas(64) int32_t unit[kStreakBatch];
    alignas(64) int32_t major_step[kStreakBatch];
    alignas(64) int32_t minor_step[kStreakBatch];
    alignas(64) int32_t other[kStreakBatch];
    alignas(64) int32_t first[kStreakBatch];
};

// The weighted sum of each walk's cells (the anti-aliased line of streak_noise, before its
// division by 2 × length × (length + 1)), walk by walk. `cells` must hold every cell the walks
// read and 3 more bytes after the last.
void streak_sums_scalar(const uint8_t* cells, const StreakWalks& walks, int32_t* sums);

// streak_sums_scalar, the walks side by side in lanes.
void streak_sums(const uint8_t* cells, const StreakWalks& walks, int32_t* sums);

} // namespace lumenfold
