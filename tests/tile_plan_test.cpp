/*
 * Tests the tiling planner. make_plan cuts a pixel rectangle into a job count by kind,
 * plan_for_job gives one job's rectangle and buffer size, and thread_count_for picks how many
 * threads to use. As the traced sizes show, a PixelRect brace lists top, left, bottom, right: {0,
 * 0, 300, 600} is 600 wide and 300 tall.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/tile_plan.h"

using namespace lumenfold;

TEST(TilePlan, CutsSixHundredByThreeHundredIntoSixTiles) {
    const TilePlan plan = make_plan(TilingKind::tiles, {0, 0, 300, 600});
    ASSERT_EQ(plan.job_count, 6);
    EXPECT_EQ(plan.tiles_across, 3);
    // 600 across in 256-pixel tiles gives 256, 256 and 88; 300 down gives 256, then 44.
    const int32_t widths[] = {256, 256, 88, 256, 256, 88};
    const int32_t heights[] = {256, 256, 256, 44, 44, 44};
    for (int32_t j = 0; j < 6; ++j) {
        const TilePlan job = plan_for_job(plan, j);
        EXPECT_EQ(job.job.width(), widths[j]) << j;
        EXPECT_EQ(job.job.height(), heights[j]) << j;
        EXPECT_EQ(job.job.left, (j % 3) * 256);
        EXPECT_EQ(job.job.top, (j / 3) * 256);
        // Each job's buffer is two pixels wider and taller than the job itself.
        EXPECT_EQ(job.buffer_width, widths[j] + 2);
        EXPECT_EQ(job.buffer_height, heights[j] + 2);
    }
}

// Every kind covers the area exactly once.
TEST(TilePlan, EveryKindCoversTheAreaOnce) {
    // The area is 300 wide and 130 tall.
    const PixelRect area{0, 0, 130, 300};
    for (TilingKind kind :
         {TilingKind::tiles, TilingKind::rows, TilingKind::rows_serial, TilingKind::columns,
          TilingKind::bands, TilingKind::bands_serial, TilingKind::band_columns}) {
        const TilePlan plan = make_plan(kind, area);
        std::vector<int> hits(size_t(area.width() * area.height()), 0);
        for (int32_t j = 0; j < plan.job_count; ++j) {
            const PixelRect r = plan_for_job(plan, j).job;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    // Each pixel counts its covering jobs, so an overlap shows as 2 and a gap as
                    // 0.
                    ++hits[size_t(y * area.width() + x)];
                }
            }
        }
        for (int h : hits) {
            ASSERT_EQ(h, 1) << "kind " << int(kind);
        }
    }
    // Rows make one job per pixel row (130) and columns one per pixel column (300).
    EXPECT_EQ(make_plan(TilingKind::rows, area).job_count, 130);
    EXPECT_EQ(make_plan(TilingKind::columns, area).job_count, 300);
    EXPECT_EQ(make_plan(TilingKind::bands, area).job_count, 3);
    EXPECT_EQ(make_plan(TilingKind::band_columns, area).job_count, 5);
    EXPECT_EQ(make_plan(TilingKind::unplanned, area).job_count, 0);
}

TEST(TilePlan, EmptyOrInvertedAreaHasNoJobs) {
    EXPECT_EQ(make_plan(TilingKind::tiles, {0, 0, 0, 100}).job_count, 0);
    EXPECT_EQ(make_plan(TilingKind::tiles, {10, 10, 5, 5}).job_count, 0);
    // Over the whole int32 range, the job count stops at INT32_MAX instead of wrapping.
    EXPECT_EQ(make_plan(TilingKind::tiles, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}).job_count,
              INT32_MAX); // bounded, not overflowed
}

TEST(TilePlan, ThreadCount) {
    const TilePlan small = make_plan(TilingKind::tiles, {0, 0, 100, 100});
    EXPECT_EQ(thread_count_for(small, 8), 1); // one job, one thread
    const TilePlan big = make_plan(TilingKind::tiles, {0, 0, 4000, 6000});
    EXPECT_EQ(thread_count_for(big, 2), 2);
    // Asking for zero threads still gives one, and 500 gives only 100 on this plan.
    EXPECT_EQ(thread_count_for(big, 0), 1);
    EXPECT_EQ(thread_count_for(big, 500), 100);
    // These kinds get one thread whatever is asked.
    for (TilingKind kind : {TilingKind::rows, TilingKind::rows_serial, TilingKind::unplanned,
                            TilingKind::bands_serial}) {
        EXPECT_EQ(thread_count_for(make_plan(kind, {0, 0, 4000, 6000}), 8), 1);
    }
    EXPECT_EQ(thread_count_for(make_plan(TilingKind::bands, {0, 0, 4000, 6000}), 8), 8);
}
