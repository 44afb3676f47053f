// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/spike_run.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "render/spike_run.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The run's whole vectors of columns, in 32-bit lanes; returns how many columns it did. The
// caller has checked that the distances of the run's first and last columns are within 300
// across and 32512 along, so every column's are (they change linearly), every column lights,
// and every lane's values are small. (The profile index is held within the table all the
// same, so that no mistake there could read outside it.)
int32_t SpikeRunInLanes(const SpikeRun& run, const int32_t* profile, int32_t count, int32_t* sums) {
    const hn::ScalableTag<int32_t> di;
    const int32_t lanes = int32_t(hn::Lanes(di));
    const auto across0 = hn::Set(di, int32_t(run.across));
    const auto along0 = hn::Set(di, int32_t(run.along));
    const auto across_step = hn::Set(di, int32_t(run.across_step));
    const auto along_step = hn::Set(di, int32_t(run.along_step));
    const auto zero = hn::Zero(di), edge = hn::Set(di, 300), full = hn::Set(di, 32640);
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto column = hn::Add(hn::Iota(di, 0), hn::Set(di, i));
        const auto across = hn::Sub(across0, hn::Mul(column, across_step));
        const auto along = hn::Sub(along0, hn::Mul(column, along_step));
        const auto fall = hn::ShiftRight<7>(hn::Sub(full, hn::Abs(along)));
        const auto at = hn::Min(hn::Max(hn::Sub(edge, hn::Abs(across)), zero), edge);
        const auto light = hn::ShiftRight<8>(hn::Mul(fall, hn::GatherIndex(di, profile, at)));
        hn::StoreU(hn::Add(hn::LoadU(di, sums + i), light), di, sums + i);
    }
    return i;
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(SpikeRunInLanes);

namespace {

int64_t magnitude(int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace

void spike_run_scalar(const SpikeRun& run, const int32_t* profile, int32_t count, int32_t* sums) {
    int64_t across = run.across, along = run.along;
    for (int32_t i = 0; i < count; ++i, across -= run.across_step, along -= run.along_step) {
        const int64_t d = magnitude(across);
        if (d > 300) {
            continue;
        }
        const int64_t fall = (32640 - magnitude(along)) >> 7;
        if (fall > 0) {
            sums[i] += int32_t((fall * profile[300 - d]) >> 8);
        }
    }
}

void spike_run(const SpikeRun& run, const int32_t* profile, int32_t count, int32_t* sums) {
    if (count <= 0) {
        return;
    }
    // Lanes only where every column lights (see SpikeRunInLanes): the distances are linear in
    // the column, so it is enough that both ends do. (Then every step is small too: at most
    // 600 and 65024 over a run of two or more columns; a run of one is column 0, whose
    // distances involve no step.)
    const auto lights = [&](int64_t column) {
        return magnitude(run.across - column * run.across_step) <= 300 &&
               magnitude(run.along - column * run.along_step) <= 32512;
    };
    if (!lights(0) || !lights(count - 1)) {
        spike_run_scalar(run, profile, count, sums);
        return;
    }
    const int32_t done = HWY_DYNAMIC_DISPATCH(SpikeRunInLanes)(run, profile, count, sums);
    const SpikeRun rest{run.across - done * run.across_step, run.across_step,
                        run.along - done * run.along_step, run.along_step};
    spike_run_scalar(rest, profile, count - done, sums + done);
}

} // namespace lumenfold
#endif // HWY_ONCE
