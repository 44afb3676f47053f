#pragma once

// One spike's light along a run of columns of a row. Across the spike and along it, the
// distances change by a constant from one column to the next, and the light is whole-number
// arithmetic over the spike's profile, so a run is worked out in SIMD lanes, one column per
// lane.
//
// spike_run_scalar is the readable reference, column by column; spike_run gives the same sums
// on every instruction set it dispatches to.

#include <cstdint>

namespace lumenfold {

// The distances across and along a spike at the first column of a run, and what each column
// further subtracts from them.
struct SpikeRun {
    int64_t across, across_step;
    int64_t along, along_step;
};

// The largest light one spike adds to a pixel: ((32640 − 0) >> 7) × 65535 >> 8.
constexpr int32_t kMaxSpikeLight = (255 * 65535) >> 8;

// For columns i = 0 .. count − 1, with across_i = run.across − i × run.across_step and
// along_i = run.along − i × run.along_step: where |across_i| <= 300 and the fall-off
// f = (32640 − |along_i|) >> 7 is positive, sums[i] += (f × profile[300 − |across_i|]) >> 8.
// `profile` holds 301 entries of 0 .. 65535.
void spike_run_scalar(const SpikeRun& run, const int32_t* profile, int32_t count, int32_t* sums);

// spike_run_scalar in lanes, sum for sum.
void spike_run(const SpikeRun& run, const int32_t* profile, int32_t count, int32_t* sums);

} // namespace lumenfold
