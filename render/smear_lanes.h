#pragma once

// The smear walks of neighbouring pixels through a texture memo, side by side in SIMD lanes:
// each lane follows one walk step by step and fetches its cells with the processor's gather.

#include <cstdint>

namespace lumenfold {

// The memo walks of `count` walks side by side, one walk a lane: walk i starts at cell
// first[i] of a memo of rows of `width` cells and goes dx[i] columns and dy[i] rows, through
// the cells of the memo's walk (see TextureMemo::smear), all inside the memo. Sets sum[i] to
// the sum of its values, or to −1 when it meets a cell not computed. Each cell holds its
// value + 1, 0 while not computed; `cells` must be 4-byte aligned and followed by one more
// cell (the lanes read each cell as the low half of a 32-bit word), and first[i] is below
// 2^30. Neighbouring pixels' walks are about as long, so the lanes of a vector finish at about
// the same step.
//
// Returns false when this processor has no gather instruction: the lanes are then not used.
//
// The memo may be filled by other threads meanwhile. Each lane's cell is one aligned 16-bit
// word read by one load of the gather, so it reads as 0 or as the value the cell is given,
// as the scalar walk's relaxed atomic loads do; a walk that meets a 0 is walked again by the
// caller through the memo's computing path. Targets without a hardware gather would fetch the
// lanes with plain loads, so they decline.
bool smear_walks_in_lanes(const int16_t* cells, int64_t width, const int32_t* first,
                          const int32_t* dx, const int32_t* dy, int32_t count, int32_t* sum);

} // namespace lumenfold
