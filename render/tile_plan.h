#pragma once

#include <cstdint>

#include "platform/pixel_rect.h"

namespace lumenfold {

// How an area is cut into jobs.
enum class TilingKind : int32_t {
    tiles = 0,        // 256 × 256 tiles, row by row; the last row and column cut to the area
    rows = 1,         // one row per job, one thread
    unplanned = 2,    // no layout, one thread
    rows_serial = 3,  // one row per job, one thread (a second user of the row layout)
    columns = 4,      // one column per job
    bands = 5,        // bands of 64 rows
    band_columns = 6, // strips of 64 columns
    bands_serial = 7, // bands of 64 rows, one thread
};

constexpr int32_t kTileSize = 256;
constexpr int32_t kBandSize = 64;
constexpr int32_t kMaxWorkerThreads = 100;

// The layout of one run, copied into each job with the job's own index and rectangle.
struct TilePlan {
    int32_t area_width = 0;
    int32_t area_height = 0;
    int32_t tiles_across = 0;
    int32_t job_count = 0;
    int32_t job_index = 0;
    int32_t buffer_width = 0;  // the job's columns + 2 (a one-pixel border on each side)
    int32_t buffer_height = 0; // the job's rows + 2
    TilingKind kind = TilingKind::tiles;
    PixelRect area; // in the coordinates of the render
    PixelRect job;  // relative to the area's top-left corner
};

// The plan of an area; an empty or inverted area has no jobs.
TilePlan make_plan(TilingKind kind, const PixelRect& area);

// The plan for job `index`, with its rectangle and buffer size set.
TilePlan plan_for_job(const TilePlan& plan, int32_t index);

// Worker threads for a plan: the processors, at most job_count (at least 1) and at most 100;
// 1 for the single-threaded kinds (rows, unplanned, bands_serial and rows_serial).
int32_t thread_count_for(const TilePlan& plan, int32_t processors);

} // namespace lumenfold
