#pragma once

// The render pool: runs the jobs of one area on as many threads as it is given processors —
// the calling thread and worker threads. Workers compute into their job's private buffer.
// Everything that calls the host happens on the calling thread, one job at a time: start_job,
// and finish_job or, for a handler that splits its finishing, begin_finish, after which the
// job's own worker writes it out while the calling thread calls nothing else of the handler.
// The pool knows nothing of what the jobs compute.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/pixel_rect.h"
#include "render/tile_plan.h"

namespace lumenfold {

// Job kinds.
constexpr int32_t kJobKindSun = 2;
constexpr int32_t kJobKindPyramidReduce = -1000;
constexpr int32_t kJobKindPyramidResample = -1001;
constexpr int32_t kJobKindNone = 999; // the worker does nothing

// One pixel of a job buffer: the colour of a sample, its auxiliary group and a spare word.
struct JobCell {
    float colour[4]; // red, green, blue, alpha
    int32_t aux[4];
    int32_t spare;
};
static_assert(sizeof(JobCell) == 36);

// A job's private buffer: (rows + 2) × (columns + 2) cells, a one-pixel border on every side.
// The job's pixel (x, y), in the render's coordinates (the plan's area shifted by its origin),
// lives in cell (x − left + 1, y − top + 1). A buffer that could not be allocated is empty:
// every access yields nullptr.
struct JobBuffer {
    JobCell* cells = nullptr;
    int32_t width = 0;  // cells per row
    int32_t height = 0; // rows of cells
    PixelRect rect;     // the job's pixels, render coordinates

    bool empty() const { return cells == nullptr; }

    // The cell of pixel (x, y); nullptr outside the buffer (border included) or when empty.
    JobCell* cell(int32_t x, int32_t y) const {
        const int64_t cx = int64_t(x) - rect.left + 1;
        const int64_t cy = int64_t(y) - rect.top + 1;
        if (cells == nullptr || cx < 0 || cy < 0 || cx >= width || cy >= height) {
            return nullptr;
        }
        return cells + cy * width + cx;
    }
};

// Work of the pool's own that a worker does between two rows of the job it shades, so that it
// need not wait for the job's end: writing out the job it shaded before, once its destination
// is ready. Empty unless the pool sets it.
struct RowBreak {
    void (*call)(void* context) = nullptr;
    void* context = nullptr;
    void operator()() const {
        if (call != nullptr) {
            call(context);
        }
    }
};

struct RenderJob {
    int32_t kind = kJobKindNone;
    int32_t error = -1; // -1 while being set up, 0 once handed to its worker
    TilePlan plan;      // with this job's index and rectangle
    JobBuffer buffer;
    size_t buffer_capacity = 0; // cells allocated for buffer: its size, or more when used again
    RowBreak between_rows;      // run_job calls it between rows, on the thread that runs the job
};

// What a set of jobs computes. start_job and finish_job run on the calling thread; run_job runs
// on any of the run's threads, the calling one among them, and may touch only the job (its
// buffer above all) and state that does not change during the run. run_job calls the job's
// between_rows between rows, where it can; one that does not only delays the pool's work. On
// the calling thread, between_rows may start and finish other jobs.
class JobHandler {
public:
    virtual ~JobHandler() = default;
    virtual void start_job(RenderJob& job) { (void)job; }
    virtual void run_job(RenderJob& job) = 0;
    // Jobs whose work splits into bands of rows answer true: when an area has few jobs for its
    // workers, the pool hands out the jobs' bands to whichever worker is free, so that every
    // worker stays busy to the end. run_rows computes the rows `rows` of the job (a band of its
    // rectangle, whole rows, render coordinates) and may run on several workers at once for
    // different bands.
    virtual bool runs_in_bands() const { return false; }
    virtual void run_rows(RenderJob& job, const PixelRect& rows) {
        (void)rows;
        run_job(job);
    }
    virtual void finish_job(RenderJob& job) { (void)job; }
    // Jobs whose finishing splits in two answer true, and finish_job is then begin_finish
    // followed by write_out. begin_finish runs on the calling thread and readies the job's
    // destination (it may call the host); write_out writes the job's results there and may run on
    // the worker that ran the job, while the job's buffer is still in that processor's cache.
    // Until write_out returns, the calling thread calls nothing else of the handler.
    virtual bool writes_out_on_workers() const { return false; }
    virtual void begin_finish(RenderJob& job) { (void)job; }
    virtual void write_out(RenderJob& job) { (void)job; }
    // True when running a job (whole or all its bands) writes every cell of its rectangle, all
    // of each cell: its buffer then need not be cleared first (only its border is).
    virtual bool writes_whole_jobs() const { return false; }
    // A progress report: `done` jobs of `total` are finished.
    virtual void report_progress(int32_t done, int32_t total) {
        (void)done;
        (void)total;
    }
};

// Where job records and buffers come from. Zero-filled memory, or nullptr when none is left.
class JobMemory {
public:
    virtual ~JobMemory() = default;
    virtual void* allocate(size_t bytes) = 0;
    // Memory whose contents do not matter (a buffer its job overwrites); zero-filled unless the
    // source has a cheaper way.
    virtual void* allocate_uncleared(size_t bytes) { return allocate(bytes); }
    virtual void release(void* block) = 0;
};

// Job memory that keeps the large blocks runs give back (job buffers), for the runs after
// them: a preview renders again and again, and a block fresh from the system costs a page
// fault for every page the first time it is written. Blocks below kKeptJobBlockBytes (job
// records) come from the C heap and go back to it. At most kKeptJobBlocks blocks are kept;
// the rest go back to the system, as every kept block does when the memory goes. Only what
// this memory lent may be given back to it.
constexpr size_t kKeptJobBlocks = 16;
constexpr size_t kKeptJobBlockBytes = size_t(64) << 10;
class KeptJobMemory final : public JobMemory {
public:
    KeptJobMemory() = default;
    ~KeptJobMemory() override;
    KeptJobMemory(const KeptJobMemory&) = delete;
    KeptJobMemory& operator=(const KeptJobMemory&) = delete;

    void* allocate(size_t bytes) override;
    void* allocate_uncleared(size_t bytes) override;
    void release(void* block) override;

    size_t kept_blocks() const;

private:
    struct Block {
        void* data;
        size_t bytes;
    };
    void* take(size_t bytes, bool cleared);
    mutable std::mutex mutex_;
    std::vector<Block> lent_; // large blocks handed out, not given back yet
    std::vector<Block> kept_; // given back, for the next allocations of their size
};

struct PoolOptions {
    int32_t processors = 1;
    bool report_progress = false; // only the final render reports progress
    int64_t (*clock)() = nullptr; // whole seconds; a monotonic clock when nullptr
    JobMemory* memory = nullptr;  // the C heap when nullptr
    bool job_buffers = true;      // false: jobs write elsewhere and get no buffer
    // How long a thread that has shaded a job whose handler writes out on the workers waits for
    // its turn to write it out before it goes on with its next job (see the pool).
    int64_t turn_wait_microseconds = 1000;
};

struct PoolRun {
    int32_t thread_count = 0;
    int32_t jobs_done = 0;
    int32_t missing_records = 0; // jobs whose record could not be allocated: counted as done
    int32_t missing_buffers = 0; // jobs that ran without a buffer
};

// The height of the bands a job is cut into when its handler runs in bands.
constexpr int32_t kBandRows = 32;

// Progress is reported at most once every 2 seconds.
constexpr int64_t kProgressIntervalSeconds = 2;

// Runs every job of `plan` (made by make_plan) to completion and returns when the last one is
// finished. Jobs of kind `kind` are handed to `handler`.
PoolRun run_jobs(int32_t kind, const TilePlan& plan, JobHandler& handler,
                 const PoolOptions& options);

} // namespace lumenfold
