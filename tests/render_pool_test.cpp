#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/spin_wait.h"
#include "render/render_pool.h"

using namespace lumenfold;

namespace {

// Set while this thread runs a job whole.
thread_local bool t_shading = false;

// How a pool runs CoordinateJobs: whole jobs finished on the calling thread, bands of jobs, or
// whole jobs that their workers write out.
enum class Mode { whole, bands, writing };

// A kernel with a known answer: each pixel's red is its x, green its y. Records where start
// and finish ran and copies every finished pixel into an area-sized image. Written out on the
// workers, it checks that each job is written out by the thread that shaded it, and that the
// calling thread readies one destination at a time, as a host holds one tile at a time: from
// begin_finish until its write_out returns, it starts, readies and reports nothing.
class CoordinateJobs : public JobHandler {
public:
    explicit CoordinateJobs(const PixelRect& area, Mode mode = Mode::whole)
        : mode_(mode), area_(area), image_(size_t(area.width()) * size_t(area.height()), {-1, -1}),
          shaded_by_(64) {}

    void start_job(RenderJob& job) override {
        EXPECT_EQ(std::this_thread::get_id(), main_);
        EXPECT_EQ(lent_.load(), -1) << "a job started while a destination is written";
        ++started;
        if (job.buffer.empty()) {
            ++without_buffer;
        }
    }
    void run_job(RenderJob& job) override {
        ++ran;
        {
            std::lock_guard lock(mutex_);
            shaded_by_.at(size_t(job.plan.job_index)) = std::this_thread::get_id();
        }
        t_shading = true;
        const PixelRect& r = job.buffer.rect;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            fill(job, {y, r.left, y + 1, r.right});
            if (row_pause.count() > 0) {
                std::this_thread::sleep_for(row_pause);
            }
            job.between_rows();
        }
        t_shading = false;
    }
    bool runs_in_bands() const override { return mode_ == Mode::bands; }
    bool writes_out_on_workers() const override { return mode_ == Mode::writing; }
    void begin_finish(RenderJob& job) override {
        EXPECT_EQ(std::this_thread::get_id(), main_);
        if (begin_pause.count() > 0) {
            std::this_thread::sleep_for(begin_pause);
        }
        int expected = -1;
        EXPECT_TRUE(lent_.compare_exchange_strong(expected, job.plan.job_index))
            << "job " << job.plan.job_index << " readied while job " << expected << " is written";
    }
    void write_out(RenderJob& job) override {
        EXPECT_EQ(lent_.load(), job.plan.job_index);
        if (job.kind != kJobKindNone) {
            std::lock_guard lock(mutex_);
            EXPECT_EQ(shaded_by_.at(size_t(job.plan.job_index)), std::this_thread::get_id())
                << "job " << job.plan.job_index << " written out on another thread";
        }
        if (t_shading && std::this_thread::get_id() != main_) {
            ++written_while_shading;
        }
        copy_out(job);
        lent_.store(-1);
    }
    void run_rows(RenderJob& job, const PixelRect& rows) override {
        ++ran;
        // Whole rows of the job, never more than a band.
        const PixelRect& r = job.buffer.rect;
        EXPECT_EQ(rows.left, r.left);
        EXPECT_EQ(rows.right, r.right);
        EXPECT_GE(rows.top, r.top);
        EXPECT_LE(rows.bottom, r.bottom);
        EXPECT_LE(rows.height(), kBandRows);
        fill(job, rows);
    }
    void fill(RenderJob& job, const PixelRect& r) {
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                if (JobCell* cell = job.buffer.cell(x, y)) {
                    cell->colour[0] = float(x);
                    cell->colour[1] = float(y);
                }
            }
        }
    }
    void finish_job(RenderJob& job) override {
        EXPECT_EQ(std::this_thread::get_id(), main_);
        if (mode_ == Mode::writing) {
            begin_finish(job);
            write_out(job);
            return;
        }
        copy_out(job);
    }
    void copy_out(RenderJob& job) {
        ++finished;
        const PixelRect& r = job.buffer.rect;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                if (const JobCell* cell = job.buffer.cell(x, y)) {
                    auto& px = at(x, y);
                    EXPECT_EQ(px.first, -1) << "pixel written twice";
                    px = {cell->colour[0], cell->colour[1]};
                }
            }
        }
    }
    void report_progress(int32_t done, int32_t total) override {
        EXPECT_EQ(lent_.load(), -1) << "progress reported while a destination is written";
        progress.push_back({done, total});
    }

    std::pair<float, float>& at(int32_t x, int32_t y) {
        return image_[size_t(y - area_.top) * size_t(area_.width()) + size_t(x - area_.left)];
    }
    // Whether every pixel of the area arrived with its own coordinates; else the first that did
    // not.
    ::testing::AssertionResult every_pixel_landed() {
        for (int32_t y = area_.top; y < area_.bottom; ++y) {
            for (int32_t x = area_.left; x < area_.right; ++x) {
                if (at(x, y) != std::make_pair(float(x), float(y))) {
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " holds " << at(x, y).first << ","
                           << at(x, y).second;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    int started = 0;
    std::atomic<int> finished{0}, ran{0};
    std::chrono::microseconds row_pause{0};    // a pause after each row a job runs whole
    std::chrono::microseconds begin_pause{0};  // a pause readying each destination
    std::atomic<int> written_while_shading{0}; // by a worker, between rows of another job
    int without_buffer = 0;
    std::vector<std::pair<int32_t, int32_t>> progress;

private:
    Mode mode_;
    std::thread::id main_ = std::this_thread::get_id();
    PixelRect area_;
    std::vector<std::pair<float, float>> image_;
    std::atomic<int> lent_{-1}; // the job whose destination is readied, or -1
    std::mutex mutex_;
    std::vector<std::thread::id> shaded_by_; // by job index
};

// Fails chosen allocations: the n-th allocation (counting from 0) of each listed index.
class FailingMemory : public JobMemory {
public:
    explicit FailingMemory(std::vector<int> failures) : failures_(std::move(failures)) {}
    void* allocate(size_t bytes) override {
        const int index = count_++;
        for (int f : failures_) {
            if (f == index) {
                return nullptr;
            }
        }
        return std::calloc(1, bytes);
    }
    void release(void* block) override { std::free(block); }

private:
    std::vector<int> failures_;
    int count_ = 0;
};

} // namespace

// Jobs run whole, in bands of rows shared out among the workers, or whole and written out by
// their workers.
class PoolJobs : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(RenderPool, PoolJobs,
                         ::testing::Values(Mode::whole, Mode::bands, Mode::writing),
                         [](const auto& info) {
                             switch (info.param) {
                             case Mode::whole:
                                 return "Whole";
                             case Mode::bands:
                                 return "InBands";
                             case Mode::writing:
                                 break;
                             }
                             return "WrittenOutOnWorkers";
                         });

TEST_P(PoolJobs, EveryPixelOfEveryTileLandsWhereItBelongs) {
    const PixelRect area{7, 3, 7 + 300, 3 + 600}; // an area not at the origin
    for (int32_t threads : {1, 2, 7}) {
        CoordinateJobs jobs(area, GetParam());
        PoolOptions options;
        options.processors = threads;
        const PoolRun run =
            run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
        EXPECT_EQ(run.thread_count, std::min(threads, 6));
        EXPECT_EQ(run.jobs_done, 6);
        EXPECT_EQ(jobs.started, 6);
        EXPECT_EQ(jobs.finished.load(), 6);
        // In bands: tiles of 256 rows make 8 bands, of 44 rows 2; one thread runs jobs whole.
        const bool bands = GetParam() == Mode::bands && threads > 1;
        EXPECT_EQ(jobs.ran.load(), bands ? 3 * 8 + 3 * 2 : 6);
        EXPECT_TRUE(jobs.every_pixel_landed()) << threads << " threads";
    }
}

TEST_P(PoolJobs, KindNoneRunsNothingOnTheWorkers) {
    CoordinateJobs jobs({0, 0, 10, 10}, GetParam());
    PoolOptions options;
    options.processors = 2;
    run_jobs(kJobKindNone, make_plan(TilingKind::tiles, {0, 0, 10, 10}), jobs, options);
    EXPECT_EQ(jobs.ran.load(), 0);
    EXPECT_EQ(jobs.finished.load(), 1);
}

TEST_P(PoolJobs, JobWithoutBufferStillFinishes) {
    // Allocations go record, buffer, record, buffer...: fail the second job's buffer.
    FailingMemory memory({3});
    const PixelRect area{0, 0, 256, 512};
    CoordinateJobs jobs(area, GetParam());
    PoolOptions options;
    options.processors = 2;
    options.memory = &memory;
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    EXPECT_EQ(run.jobs_done, 2);
    EXPECT_EQ(run.missing_buffers, 1);
    EXPECT_EQ(jobs.without_buffer, 1);
    EXPECT_EQ(jobs.finished.load(), 2);
    EXPECT_EQ(jobs.at(0, 0).first, 0.0f);    // the first tile arrived
    EXPECT_EQ(jobs.at(300, 0).first, -1.0f); // the second had nothing to give
}

TEST_P(PoolJobs, JobWithoutRecordCountsAsFinished) {
    const PixelRect area{0, 0, 512, 512};
    for (int32_t threads : {1, 2}) {
        for (std::vector<int> failing : {std::vector<int>{0}, {2, 4}, {0, 1, 2, 3, 4, 5, 6, 7}}) {
            FailingMemory memory(failing);
            CoordinateJobs jobs(area, GetParam());
            PoolOptions options;
            options.processors = threads;
            options.memory = &memory;
            const PoolRun run =
                run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
            EXPECT_EQ(run.jobs_done, 4); // the run ends; it does not wait for lost jobs
            EXPECT_GE(run.missing_records, 1);
            EXPECT_EQ(jobs.finished + run.missing_records, 4);
        }
    }
}

namespace {
int64_t g_fake_now = 0;
int64_t fake_clock() {
    return g_fake_now;
}

// Advances the fake clock by one second per finished job.
class SlowJobs : public CoordinateJobs {
public:
    using CoordinateJobs::CoordinateJobs;
    void finish_job(RenderJob& job) override {
        CoordinateJobs::finish_job(job);
        ++g_fake_now;
    }
};
} // namespace

TEST(RenderPool, ProgressAtMostEveryTwoSecondsAndOnlyWhenAsked) {
    const PixelRect area{0, 0, 256, 256 * 7};
    {
        g_fake_now = 100;
        SlowJobs jobs(area);
        PoolOptions options;
        options.processors = 1;
        options.clock = fake_clock;
        options.report_progress = true;
        run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
        // The first report is not delayed; after that one every two seconds.
        const std::vector<std::pair<int32_t, int32_t>> expected{{1, 7}, {3, 7}, {5, 7}, {7, 7}};
        EXPECT_EQ(jobs.progress, expected);
    }
    {
        SlowJobs jobs(area);
        PoolOptions options;
        options.clock = fake_clock;
        run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
        EXPECT_TRUE(jobs.progress.empty());
    }
}

TEST(RenderPool, EmptyAreaRunsNothing) {
    CoordinateJobs jobs({0, 0, 1, 1});
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, {0, 0, 0, 0}), jobs, {});
    EXPECT_EQ(run.jobs_done, 0);
    EXPECT_EQ(jobs.started, 0);
}

// A handler that writes every cell of its jobs gets buffers that were not cleared first, but
// their border is: what lies outside a job's pixels reads as zero, as in a cleared buffer. The
// buffers of finished jobs serve later ones, also jobs of another size (whose border then lies
// where the last job's pixels were), whether they are finished on the calling thread or
// written out by the threads that shaded them, which keep them for their next jobs.
TEST(RenderPool, BuffersOfJobsThatWriteEveryCellAreNotClearedButTheirBorderIs) {
    // Hands out uncleared memory full of a pattern, so that a cell nobody cleared shows.
    class PatternMemory : public JobMemory {
    public:
        void* allocate(size_t bytes) override { return std::calloc(1, bytes); }
        void* allocate_uncleared(size_t bytes) override {
            ++uncleared;
            void* block = std::malloc(bytes);
            if (block != nullptr) {
                std::memset(block, 0xAB, bytes);
            }
            return block;
        }
        void release(void* block) override { std::free(block); }
        std::atomic<int> uncleared{0};
    };
    struct WholeJobs : JobHandler {
        bool whole = true;
        bool writing = false;
        std::atomic<int> borders_checked{0};
        void run_job(RenderJob& job) override {
            const PixelRect& r = job.buffer.rect;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    *job.buffer.cell(x, y) = JobCell{{1, 2, 3, 4}, {5, 6, 7, 8}, 9};
                }
            }
        }
        bool writes_whole_jobs() const override { return whole; }
        bool writes_out_on_workers() const override { return writing; }
        void finish_job(RenderJob& job) override { write_out(job); }
        void write_out(RenderJob& job) override {
            const JobBuffer& b = job.buffer;
            for (int32_t row = 0; row < b.height; ++row) {
                for (int32_t col = 0; col < b.width; ++col) {
                    const JobCell& c = b.cells[size_t(row) * size_t(b.width) + size_t(col)];
                    const bool border =
                        row == 0 || col == 0 || row == b.height - 1 || col == b.width - 1;
                    ASSERT_EQ(c.spare, border ? 0 : 9) << row << "," << col;
                    ASSERT_EQ(c.colour[0], border ? 0.0f : 1.0f) << row << "," << col;
                }
            }
            ++borders_checked;
        }
    };
    // 3 × 4 tiles of four sizes, more than the pool holds in flight.
    const PixelRect area{0, 0, 700, 900};
    for (const int32_t processors : {1, 2}) {
        for (const auto& [whole, writing] : {std::pair{true, false}, std::pair{false, false},
                                             std::pair{true, true}, std::pair{false, true}}) {
            SCOPED_TRACE(testing::Message() << processors << " processors, whole " << whole
                                            << ", written out by workers " << writing);
            PatternMemory memory;
            WholeJobs jobs;
            jobs.whole = whole;
            jobs.writing = writing;
            PoolOptions options;
            options.processors = processors;
            options.memory = &memory;
            run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
            EXPECT_EQ(jobs.borders_checked.load(), 12);
            if (whole) {
                EXPECT_GT(memory.uncleared.load(), 0);
                EXPECT_LT(memory.uncleared.load(), 12);
            } else {
                EXPECT_EQ(memory.uncleared.load(), 0);
            }
        }
    }
}

// Kept job memory lends a large block given back again for the same size (cleared when asked
// for cleared memory), leaves small blocks to the C heap, keeps at most kKeptJobBlocks, and
// serves one run after another: the second run's jobs land where they belong in the buffers
// the first gave back, even when the jobs' records outnumber the blocks kept.
TEST(RenderPool, KeptJobMemoryLendsItsBlocksAgain) {
    KeptJobMemory memory;
    const size_t large = kKeptJobBlockBytes;
    auto* first = static_cast<unsigned char*>(memory.allocate_uncleared(large));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, large);
    memory.release(first);
    EXPECT_EQ(memory.kept_blocks(), 1u);
    EXPECT_EQ(memory.allocate_uncleared(large), first);
    memory.release(first);
    ASSERT_EQ(memory.allocate(large), first);
    EXPECT_EQ(std::count(first, first + large, 0), ptrdiff_t(large));
    void* other = memory.allocate(large + 1); // another size: a block of its own
    EXPECT_NE(other, first);
    void* small = memory.allocate(kKeptJobBlockBytes - 1);
    ASSERT_NE(small, nullptr);
    memory.release(first);
    memory.release(other);
    memory.release(small); // back to the C heap (a leak would fail the sanitized build)
    EXPECT_EQ(memory.kept_blocks(), 2u);
    std::vector<void*> many;
    for (size_t i = 0; i < kKeptJobBlocks + 4; ++i) {
        many.push_back(memory.allocate_uncleared(large + i));
    }
    for (void* block : many) {
        memory.release(block);
    }
    EXPECT_EQ(memory.kept_blocks(), kKeptJobBlocks);

    // 3 × 8 tiles: more job records than blocks are kept, given back before the buffers.
    KeptJobMemory runs;
    const PixelRect area{0, 0, 600, 2000};
    size_t kept_after_first = 0;
    for (int run = 0; run < 2; ++run) {
        for (bool banded : {false, true}) {
            CoordinateJobs jobs(area, banded ? Mode::bands : Mode::whole);
            PoolOptions options;
            options.processors = 2;
            options.memory = &runs;
            run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
            EXPECT_EQ(jobs.finished.load(), 24);
            EXPECT_TRUE(jobs.every_pixel_landed()) << run;
        }
        if (run == 0) {
            kept_after_first = runs.kept_blocks();
            EXPECT_GT(kept_after_first, 0u);
            EXPECT_LT(kept_after_first, kKeptJobBlocks); // buffers only, not the records
        } else {
            EXPECT_EQ(runs.kept_blocks(), kept_after_first);
        }
    }
}

// With a worker thread the calling thread shades jobs of its own, and at the end takes back
// the jobs still queued for a busy worker instead of waiting for it to reach them.
TEST(RenderPool, CallingThreadShadesTooAndTakesBackQueuedJobs) {
    // Four jobs, two processors: the worker's slot is handed jobs 0, 1 and 2, the calling thread
    // shades job 3. The worker's first job lasts until the calling thread has shaded three jobs,
    // which it can only do by taking back jobs 2 and 1.
    struct HeldJobs : CoordinateJobs {
        using CoordinateJobs::CoordinateJobs;
        std::mutex mutex;
        std::condition_variable changed;
        bool worker_began = false;
        int calling_ran = 0;
        std::vector<int32_t> calling_jobs, worker_jobs;
        const std::thread::id calling = std::this_thread::get_id();

        void run_job(RenderJob& job) override {
            CoordinateJobs::run_job(job);
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() == calling) {
                // Job 3 comes first; the worker is on job 0 by then.
                changed.wait(lock, [&] { return worker_began; });
                calling_jobs.push_back(job.plan.job_index);
                ++calling_ran;
            } else {
                worker_jobs.push_back(job.plan.job_index);
                worker_began = true;
                changed.notify_all();
                changed.wait(lock, [&] { return calling_ran == 3; });
            }
            changed.notify_all();
        }
    };
    const PixelRect area{0, 0, 256, 1024};
    HeldJobs jobs(area);
    PoolOptions options;
    options.processors = 2;
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    EXPECT_EQ(run.thread_count, 2);
    EXPECT_EQ(run.jobs_done, 4);
    EXPECT_EQ(jobs.finished.load(), 4);
    EXPECT_EQ(jobs.worker_jobs, std::vector<int32_t>{0});
    EXPECT_EQ(jobs.calling_jobs, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_TRUE(jobs.every_pixel_landed());
}

// In bands the calling thread shades bands too, from the front of the queue, while the worker
// takes them from the back. The worker's first band lasts until the calling thread has shaded
// one: without the calling thread's share the run would wait for it (up to the time-out).
TEST(RenderPool, CallingThreadShadesBandsFromTheFront) {
    struct HeldBands : CoordinateJobs {
        using CoordinateJobs::CoordinateJobs;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int32_t> calling_tops, worker_tops;
        const std::thread::id calling = std::this_thread::get_id();

        void run_rows(RenderJob& job, const PixelRect& rows) override {
            CoordinateJobs::run_rows(job, rows);
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() == calling) {
                calling_tops.push_back(rows.top);
                changed.notify_all();
            } else {
                if (worker_tops.empty()) {
                    changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return !calling_tops.empty(); });
                }
                worker_tops.push_back(rows.top);
            }
        }
    };
    const PixelRect area{0, 0, 256, 256 * 2}; // two jobs of 8 bands
    HeldBands jobs(area, Mode::bands);
    PoolOptions options;
    options.processors = 2;
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    EXPECT_EQ(run.thread_count, 2);
    EXPECT_EQ(jobs.finished.load(), 2);
    ASSERT_FALSE(jobs.calling_tops.empty());
    ASSERT_FALSE(jobs.worker_tops.empty());
    EXPECT_EQ(jobs.calling_tops.front(), 0);              // the first job's first band
    EXPECT_EQ(jobs.worker_tops.front(), 256 - kBandRows); // the second job's last band
    EXPECT_EQ(jobs.calling_tops.size() + jobs.worker_tops.size(), 16u);
    EXPECT_TRUE(jobs.every_pixel_landed());
}

// A buffer goes back to the thread that last shaded into it: moving it to the other processor
// would move every line of it between their caches. Only the jobs the calling thread takes back
// at the end, still queued for the worker, change hands.
TEST(RenderPool, SpareBuffersStayWithTheThreadThatShadedThem) {
    struct RecordingJobs : JobHandler {
        std::mutex mutex;
        std::vector<std::pair<const JobCell*, std::thread::id>> last; // buffer, its last shader
        int shaded = 0, moved = 0;
        bool writes_whole_jobs() const override { return true; }
        void run_job(RenderJob& job) override {
            const PixelRect& r = job.buffer.rect;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    job.buffer.cell(x, y)->colour[0] = float(x + y);
                }
            }
            std::lock_guard lock(mutex);
            ++shaded;
            const auto known = std::find_if(last.begin(), last.end(), [&](const auto& entry) {
                return entry.first == job.buffer.cells;
            });
            if (known == last.end()) {
                last.push_back({job.buffer.cells, std::this_thread::get_id()});
            } else if (known->second != std::this_thread::get_id()) {
                ++moved;
                known->second = std::this_thread::get_id();
            }
        }
    };
    const PixelRect area{0, 0, 256 * 8, 256 * 6}; // 48 tiles of one size
    RecordingJobs jobs;
    PoolOptions options;
    options.processors = 2;
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    ASSERT_EQ(run.thread_count, 2);
    EXPECT_EQ(jobs.shaded, 48);
    EXPECT_GT(jobs.last.size(), 1u);
    EXPECT_LE(jobs.moved, 3); // the jobs a worker's slot holds at most
}

// A worker whose turn to write out does not come at once goes on with its next job and writes
// out the one it shaded as soon as the calling thread readies the destination, between rows of
// the next job, instead of waiting for that job's end.
TEST(RenderPool, WorkersWriteOutBetweenRowsOfTheirNextJob) {
    const PixelRect area{0, 0, 64, 256 * 6}; // six jobs of 64 rows
    CoordinateJobs jobs(area, Mode::writing);
    jobs.row_pause = std::chrono::microseconds(100);
    jobs.begin_pause = std::chrono::milliseconds(2); // the turn comes late
    PoolOptions options;
    options.processors = 2;
    options.turn_wait_microseconds = 0;
    run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    EXPECT_EQ(jobs.finished.load(), 6);
    EXPECT_GE(jobs.written_while_shading.load(), 1);
}

// When its turn comes in time, each thread writes out the job it shaded before it shades its
// next one, and shades that one into the buffer it has just written out, which its processor's
// cache still holds; the buffer the next job was given is not used.
TEST(RenderPool, ThreadsWriteOutEachJobBeforeTheNextAndKeepItsBuffer) {
    struct Events : CoordinateJobs {
        using CoordinateJobs::CoordinateJobs;
        struct Event {
            bool shade; // else a write-out
            const JobCell* cells;
        };
        std::mutex mutex;
        std::vector<std::pair<std::thread::id, std::vector<Event>>> threads;
        void record(bool shade, const JobCell* cells) {
            std::lock_guard lock(mutex);
            const auto id = std::this_thread::get_id();
            auto it = std::find_if(threads.begin(), threads.end(),
                                   [&](const auto& entry) { return entry.first == id; });
            if (it == threads.end()) {
                it = threads.insert(threads.end(), {id, {}});
            }
            it->second.push_back({shade, cells});
        }
        bool writes_whole_jobs() const override { return true; }
        void run_job(RenderJob& job) override {
            record(true, job.buffer.cells);
            CoordinateJobs::run_job(job);
        }
        void write_out(RenderJob& job) override {
            record(false, job.buffer.cells);
            CoordinateJobs::write_out(job);
        }
    };
    const PixelRect area{0, 0, 64, 256 * 12}; // twelve jobs of one size
    Events jobs(area, Mode::writing);
    PoolOptions options;
    options.processors = 2;
    options.turn_wait_microseconds = 10'000'000; // the turn always comes in time
    const PoolRun run = run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    ASSERT_EQ(run.thread_count, 2);
    EXPECT_EQ(jobs.finished.load(), 12);
    EXPECT_EQ(jobs.written_while_shading.load(), 0);
    ASSERT_EQ(jobs.threads.size(), 2u);
    for (const auto& [id, events] : jobs.threads) {
        ASSERT_FALSE(events.empty());
        for (size_t i = 0; i < events.size(); ++i) {
            // Shaded, written out, shaded, ... each time into the same buffer.
            EXPECT_EQ(events[i].shade, i % 2 == 0) << i;
            EXPECT_EQ(events[i].cells, events[0].cells) << i;
        }
    }
    EXPECT_TRUE(jobs.every_pixel_landed());
}

// The pool's short waits: true as soon as another thread makes the condition hold, false once
// the time is up without it.
TEST(RenderPool, SpinUntilSeesAnotherThreadsChangeOrGivesUpInTime) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flag.store(true);
    });
    EXPECT_TRUE(spin_until([&] { return flag.load(); }, std::chrono::seconds(10)));
    setter.join();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(spin_until([] { return false; }, std::chrono::milliseconds(3)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}
