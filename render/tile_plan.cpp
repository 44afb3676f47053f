/*
 * Cuts a render area into jobs. make_plan fixes the area's size and job count for a tiling kind.
 * plan_for_job turns a job index into its rectangle, relative to the area, with a buffer one pixel
 * wider on each side. thread_count_for picks how many workers run the jobs. Sizes are clamped to
 * 0..INT32_MAX, and products are formed in 64 bits.
 */
#include "render/tile_plan.h"

#include <algorithm>

namespace lumenfold {

namespace {

constexpr int32_t ceil_div(int32_t a, int32_t b) {
    // Rounds up for a positive b, widened so a + b − 1 cannot overflow. For example, a width of
    // 600 in 256-pixel tiles gives (600 + 255) / 256 = 3.
    return int32_t((int64_t(a) + b - 1) / b);
}

// The job count of the tiled kind can exceed 32 bits' worth for absurd areas; no real image
// comes near, but the count is bounded rather than overflowed.
constexpr int64_t kMaxJobs = INT32_MAX;

} // namespace

TilePlan make_plan(TilingKind kind, const PixelRect& area) {
    TilePlan plan;
    plan.kind = kind;
    plan.area = area;
    // Formed in 64 bits so right − left cannot overflow; an inverted area gives 0 and so no jobs.
    plan.area_width =
        std::max(0, int32_t(std::clamp<int64_t>(int64_t(area.right) - area.left, 0, INT32_MAX)));
    plan.area_height =
        std::max(0, int32_t(std::clamp<int64_t>(int64_t(area.bottom) - area.top, 0, INT32_MAX)));
    const int32_t w = plan.area_width;
    const int32_t h = plan.area_height;
    if (w == 0 || h == 0) {
        return plan;
    }
    switch (kind) {
    case TilingKind::tiles: {
        plan.tiles_across = ceil_div(w, kTileSize);
        // Tile rows times tiles per row, numbered row by row; for example, a 600 × 300 area has 3
        // × 2 = 6 jobs.
        const int64_t jobs = int64_t(plan.tiles_across) * ceil_div(h, kTileSize);
        plan.job_count = int32_t(std::min(jobs, kMaxJobs));
        break;
    }
    case TilingKind::rows:
    case TilingKind::rows_serial:
        plan.job_count = h;
        break;
    case TilingKind::columns:
        plan.job_count = w;
        break;
    case TilingKind::bands:
    case TilingKind::bands_serial:
        plan.job_count = ceil_div(h, kBandSize);
        break;
    case TilingKind::band_columns:
        plan.tiles_across = ceil_div(w, kBandSize);
        plan.job_count = plan.tiles_across;
        break;
    case TilingKind::unplanned:
        break;
    }
    return plan;
}

TilePlan plan_for_job(const TilePlan& plan, int32_t index) {
    TilePlan job = plan;
    job.job_index = index;
    const int32_t w = plan.area_width;
    const int32_t h = plan.area_height;
    PixelRect r;
    switch (plan.kind) {
    case TilingKind::tiles: {
        // At least 1 so an index can be divided by it. For example, in a 600 × 300 area, index 4
        // of 3 across is tile row 1, column 1: top 256, left 256, bottom 300 and right 512.
        const int32_t across = std::max(plan.tiles_across, 1);
        const int64_t top = int64_t(index / across) * kTileSize;
        const int64_t left = int64_t(index % across) * kTileSize;
        r = {int32_t(top), int32_t(left), int32_t(std::min<int64_t>(top + kTileSize, h)),
             int32_t(std::min<int64_t>(left + kTileSize, w))};
        break;
    }
    case TilingKind::rows:
    case TilingKind::rows_serial:
        r = {index, 0, index + 1, w};
        break;
    case TilingKind::columns:
        r = {0, index, h, index + 1};
        break;
    case TilingKind::bands:
    case TilingKind::bands_serial: {
        const int64_t top = int64_t(index) * kBandSize;
        r = {int32_t(top), 0, int32_t(std::min<int64_t>(top + kBandSize, h)), w};
        break;
    }
    case TilingKind::band_columns: {
        const int64_t left = int64_t(index % std::max(plan.tiles_across, 1)) * kBandSize;
        r = {0, int32_t(left), h, int32_t(std::min<int64_t>(left + kBandSize, w))};
        break;
    }
    case TilingKind::unplanned:
        break;
    }
    job.job = r;
    job.buffer_width = r.width() + 2;
    job.buffer_height = r.height() + 2;
    return job;
}

int32_t thread_count_for(const TilePlan& plan, int32_t processors) {
    switch (plan.kind) {
    case TilingKind::rows:
    case TilingKind::rows_serial:
    case TilingKind::unplanned:
    case TilingKind::bands_serial:
        return 1;
    default:
        break;
    }
    // The processor count, kept to 1..100 and to no more than the jobs. For example, 8 processors
    // and 3 jobs give 3, and a plan without jobs still gets 1.
    int32_t n = std::clamp(processors, 1, kMaxWorkerThreads);
    n = std::min(n, std::max(plan.job_count, 1));
    return n;
}

} // namespace lumenfold
