// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/smear_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "render/smear_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

bool SmearCellsInLanes(const int16_t* cells, int64_t first, const int32_t* offsets, int64_t count,
                       int64_t& sum) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    const hn::ScalableTag<int32_t> d;
    const size_t lanes = hn::Lanes(d);
    // The gather fetches 32-bit words at byte offsets from the memo's start; a cell is the low
    // half of the word that begins with it (x86 is little-endian).
    const int32_t* words = reinterpret_cast<const int32_t*>(cells);
    const auto start = hn::Set(d, int32_t(first * 2));
    const auto low_half = hn::Set(d, 0xFFFF);
    const auto zero = hn::Zero(d);
    // The cells at `offset` from the walk's first cell.
    auto cells_at = [&](hn::Vec<decltype(d)> offset) {
        const auto bytes = hn::Add(start, hn::Add(offset, offset));
        return hn::And(hn::GatherOffset(d, words, bytes), low_half);
    };
    auto total = zero;
    auto missing = zero; // lanes that met a cell not computed: all ones
    int64_t i = 0;
    for (; i + int64_t(lanes) <= count; i += int64_t(lanes)) {
        const auto cell = cells_at(hn::LoadU(d, offsets + i));
        missing = hn::Or(missing, hn::VecFromMask(d, hn::Eq(cell, zero)));
        total = hn::Add(total, cell);
    }
    if (i < count) {
        // The last offsets; the lanes past them read the walk's first cell and add nothing.
        const auto used = hn::FirstN(d, size_t(count - i));
        const auto cell = hn::IfThenElseZero(used, cells_at(hn::MaskedLoad(used, d, offsets + i)));
        missing = hn::Or(missing, hn::VecFromMask(d, hn::And(used, hn::Eq(cell, zero))));
        total = hn::Add(total, cell);
    }
    if (!hn::AllFalse(d, hn::MaskFromVec(missing))) {
        sum = -1;
        return true;
    }
    // (A walk has at most 2049 cells below 2^15: the lanes' total fits 32 bits.)
    sum = int64_t(hn::GetLane(hn::SumOfLanes(d, total))) - count;
    return true;
#else
    (void)cells, (void)first, (void)offsets, (void)count, (void)sum;
    return false;
#endif
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(SmearCellsInLanes);

bool smear_cells_in_lanes(const int16_t* cells, int64_t first, const int32_t* offsets,
                          int64_t count, int64_t& sum) {
    return HWY_DYNAMIC_DISPATCH(SmearCellsInLanes)(cells, first, offsets, count, sum);
}

} // namespace lumenfold
#endif // HWY_ONCE
