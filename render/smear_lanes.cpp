// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/smear_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>

#include "render/smear_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

bool SmearWalksInLanes(const int16_t* cells, int64_t width, const int32_t* first, const int32_t* dx,
                       const int32_t* dy, int32_t count, int32_t* sum) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    const hn::ScalableTag<int32_t> d;
    using V = hn::Vec<decltype(d)>;
    const int32_t lanes = int32_t(hn::Lanes(d));
    const int32_t* words = reinterpret_cast<const int32_t*>(cells);
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1);
    const V low_half = hn::Set(d, 0xFFFF);
    const V row_bytes = hn::Set(d, int32_t(width * 2));
    auto sign = [&](V v) {
        return hn::Sub(hn::IfThenElseZero(hn::Gt(v, zero), one),
                       hn::IfThenElseZero(hn::Lt(v, zero), one));
    };
    for (int32_t i = 0; i < count; i += lanes) {
        const auto used = hn::FirstN(d, size_t(std::min(lanes, count - i)));
        const V x = hn::MaskedLoad(used, d, dx + i), y = hn::MaskedLoad(used, d, dy + i);
        // Each lane's walk along its longer side ("major") and its other ("minor"), as lengths
        // and as steps in bytes through the memo.
        const V ax = hn::Abs(x), ay = hn::Abs(y);
        const auto x_major = hn::Lt(ay, ax);
        const V step_x = hn::Add(sign(x), sign(x));
        const V step_y = hn::Mul(sign(y), row_bytes);
        const V major_len = hn::IfThenElse(x_major, ax, ay);
        const V minor_len = hn::IfThenElse(x_major, ay, ax);
        const V major_step = hn::IfThenElse(x_major, step_x, step_y);
        const V minor_step = hn::IfThenElse(x_major, step_y, step_x);
        const V two_minor = hn::Add(minor_len, minor_len);
        const V two_major = hn::Add(major_len, major_len);
        const V start = hn::MaskedLoad(used, d, first + i);
        V at = hn::Add(start, start);
        V err = hn::Sub(two_minor, major_len);
        // The lane's last step; lanes past `count` take none.
        const V last = hn::IfThenElse(used, major_len, hn::Set(d, -1));
        const int32_t steps = hn::GetLane(hn::MaxOfLanes(d, last));
        V total = zero;
        V missing = zero; // lanes that met a cell not computed: all ones
        for (int32_t s = 0; s <= steps; ++s) {
            // (A lane that has walked its cells stays on its last one, inside the memo, and
            // adds nothing more.)
            const V step_no = hn::Set(d, s);
            const auto walking = hn::Gt(last, hn::Set(d, s - 1));
            const V value =
                hn::IfThenElseZero(walking, hn::And(hn::GatherOffset(d, words, at), low_half));
            missing = hn::Or(missing, hn::VecFromMask(d, hn::And(walking, hn::Eq(value, zero))));
            total = hn::Add(total, value);
            const auto cross = hn::Gt(err, hn::Set(d, -1));
            const V step = hn::Add(major_step, hn::IfThenElseZero(cross, minor_step));
            at = hn::Add(at, hn::IfThenElseZero(hn::Gt(last, step_no), step));
            err = hn::Add(two_minor, hn::Sub(err, hn::IfThenElseZero(cross, two_major)));
        }
        // Cells hold their value + 1: the walk's major_len + 1 ones come off.
        const V sums = hn::IfThenElse(hn::MaskFromVec(missing), hn::Set(d, -1),
                                      hn::Sub(total, hn::Add(major_len, one)));
        hn::BlendedStore(sums, used, d, sum + i);
    }
    return true;
#else
    (void)cells, (void)width, (void)first, (void)dx, (void)dy, (void)count, (void)sum;
    return false;
#endif
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(SmearWalksInLanes);

bool smear_walks_in_lanes(const int16_t* cells, int64_t width, const int32_t* first,
                          const int32_t* dx, const int32_t* dy, int32_t count, int32_t* sum) {
    return HWY_DYNAMIC_DISPATCH(SmearWalksInLanes)(cells, width, first, dx, dy, count, sum);
}

} // namespace lumenfold
#endif // HWY_ONCE
