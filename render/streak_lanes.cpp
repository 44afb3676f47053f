// Compiled once per instruction set by Highway's dispatch: this file includes itself through
// foreach_target.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/streak_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "render/streak_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace lumenfold {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The reference's steps, a vector of walks at a time. A lane whose walk has ended stays on its
// last cell (so every read stays inside the cells) and adds nothing more.
void StreakSumsInLanes(const uint8_t* cells, const StreakWalks& walks, int32_t* sums) {
    const hn::ScalableTag<int32_t> di;
    const int32_t lanes = int32_t(hn::Lanes(di));
    const auto* base = reinterpret_cast<const int32_t*>(cells);
    const auto low = hn::Set(di, 255);
    // The cell at each lane's index: four bytes read at its offset, the first one kept.
    auto cell = [&](hn::Vec<decltype(di)> index) {
        return hn::And(hn::GatherOffset(di, base, index), low);
    };
    for (int32_t i = 0; i < kStreakBatch; i += lanes) {
        const auto L = hn::Load(di, walks.length + i);
        const auto l = hn::Load(di, walks.across + i);
        const auto start = hn::Load(di, walks.start + i);
        const auto major_step = hn::Load(di, walks.major_step + i);
        const auto minor_step = hn::Load(di, walks.minor_step + i);
        const auto other = hn::Load(di, walks.other + i);
        const auto two_l = hn::Add(l, l), two_L = hn::Add(L, L);
        auto v =
            hn::Mul(L, hn::Add(cell(start), cell(hn::Add(start, hn::Load(di, walks.unit + i)))));
        auto at = hn::Add(start, hn::Load(di, walks.first + i));
        auto tw = L, uw = L;
        auto err = hn::Sub(two_l, L);
        int32_t longest = 0;
        for (int32_t j = 0; j < lanes; ++j) {
            longest = walks.length[i + j] > longest ? walks.length[i + j] : longest;
        }
        for (int32_t step = 1; step <= longest; ++step) {
            // (Whole-number lanes compare by > and < only here: step ≤ L, err ≥ 0.)
            const auto going = hn::Gt(L, hn::Set(di, step - 1));
            const auto stepped = hn::Gt(err, hn::Set(di, -1));
            const auto turn = hn::IfThenElseZero(stepped, two_L);
            at = hn::IfThenElse(
                going, hn::Add(hn::Add(at, major_step), hn::IfThenElseZero(stepped, minor_step)),
                at);
            tw = hn::Add(hn::Sub(tw, two_l), turn);
            uw = hn::Sub(hn::Add(uw, two_l), turn);
            const auto add = hn::Add(hn::Mul(cell(at), tw), hn::Mul(cell(hn::Add(at, other)), uw));
            v = hn::Add(v, hn::IfThenElseZero(going, add));
            err = hn::Sub(hn::Add(err, two_l), turn);
        }
        hn::Store(v, di, sums + i);
    }
}

} // namespace HWY_NAMESPACE
} // namespace lumenfold
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumenfold {

HWY_EXPORT(StreakSumsInLanes);

void streak_sums_scalar(const uint8_t* cells, const StreakWalks& walks, int32_t* sums) {
    for (int32_t i = 0; i < kStreakBatch; ++i) {
        const int64_t L = walks.length[i], l = walks.across[i];
        int64_t at = walks.start[i];
        // The start cell and its neighbour across, each weighted by the length.
        int64_t v = L * (cells[at] + cells[at + walks.unit[i]]);
        at += walks.first[i];
        // Each step blends the walked cell and the one beside it across, by how far the ideal
        // line lies from each (tw + uw = 2 × L throughout).
        int64_t tw = L, uw = L, err = 2 * l - L;
        for (int64_t step = 1; step <= L; ++step) {
            const bool stepped = err >= 0;
            at += walks.major_step[i] + (stepped ? walks.minor_step[i] : 0);
            tw = tw - 2 * l + (stepped ? 2 * L : 0);
            uw = uw + 2 * l - (stepped ? 2 * L : 0);
            v += cells[at] * tw + cells[at + walks.other[i]] * uw;
            err = err + 2 * l - (stepped ? 2 * L : 0);
        }
        sums[i] = int32_t(v);
    }
}

void streak_sums(const uint8_t* cells, const StreakWalks& walks, int32_t* sums) {
    HWY_DYNAMIC_DISPATCH(StreakSumsInLanes)(cells, walks, sums);
}

} // namespace lumenfold
#endif // HWY_ONCE
