#include "render/render_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/spin_wait.h"
#include "platform/system_info.h"

namespace lumenfold {

namespace {

class HeapMemory final : public JobMemory {
public:
    void* allocate(size_t bytes) override { return std::calloc(1, bytes); }
    void* allocate_uncleared(size_t bytes) override { return std::malloc(bytes); }
    void release(void* block) override { std::free(block); }
};

// Jobs a slot holds at once: while its worker shades one, the next two wait in its queue, so
// the worker does not wait for the calling thread, which looks at the workers' reports only
// between jobs of its own. At the end of the run the calling thread takes back jobs still
// queued, so no worker is left with a queue while the others have nothing to do. A worker that
// writes out its own jobs holds the one shaded and waiting to be written out, the one it
// shades and the next.
constexpr int kJobsPerSlot = 3;

// Finished jobs' buffers kept for reuse at most. A buffer is kept when its job finishes and
// taken by the next job started, so a run keeps about as many as it has jobs in flight; a run
// with more in flight than this frees the rest.
constexpr size_t kMaxSpareBuffers = 64;

// The thread that shades a job, as spare buffers remember it: a slot's index, or this for the
// calling thread (and for band mode, where any worker shades any band).
constexpr size_t kCallingThread = SIZE_MAX;

// Below this many jobs per worker, jobs that can run in bands do.
constexpr int32_t kFewJobsPerWorker = 4;

// The buffer a shading thread keeps in hand from one job to the next: the one it last wrote
// out, for its next job, while that processor's cache still holds it.
struct HandBuffer {
    JobCell* cells = nullptr;
    size_t capacity = 0;
};

// One worker thread's hand-over point. The calling thread puts jobs in and wakes the worker;
// the worker takes them out in order, runs them and reports its slot on the pool's done list
// after each.
struct Slot {
    size_t index = 0; // in the run's slots
    std::mutex mutex;
    std::condition_variable wake;
    RenderJob* queue[kJobsPerSlot] = {}; // guarded by mutex: handed, not yet taken, in order
    int queued = 0;                      // guarded by mutex
    bool quit = false;                   // guarded by mutex
    // Set (under mutex) by the calling thread when the worker may write out its oldest job,
    // cleared by the worker; read without the mutex between rows.
    std::atomic<bool> granted{false};
    RenderJob* held[kJobsPerSlot] = {}; // calling thread only: handed and not finished, in order
    int holding = 0;                    // calling thread only
    HandBuffer hand;                    // the worker's while it runs, see Pool::ready_buffer

    // The first job queued, taken out of the queue. With mutex held, queued > 0.
    RenderJob* pop_queued() {
        RenderJob* job = queue[0];
        std::copy(queue + 1, queue + queued, queue);
        queue[--queued] = nullptr;
        return job;
    }
    // The oldest job held, no longer held. Calling thread only, holding > 0.
    RenderJob* take_oldest() {
        RenderJob* job = held[0];
        std::copy(held + 1, held + holding, held);
        held[--holding] = nullptr;
        return job;
    }
};

// Clears the one-pixel border of a buffer whose job writes every cell inside, as a cleared
// buffer's would be.
void clear_border(JobBuffer& buffer) {
    JobCell* c = buffer.cells;
    const size_t w = size_t(buffer.width), h = size_t(buffer.height);
    std::fill_n(c, w, JobCell{});
    std::fill_n(c + (h - 1) * w, w, JobCell{});
    for (size_t row = 1; row + 1 < h; ++row) {
        c[row * w] = JobCell{};
        c[row * w + w - 1] = JobCell{};
    }
}

// A job whose bands are being computed: how many of them are not done yet.
struct Flight {
    RenderJob* job = nullptr;
    int32_t bands_left = 0; // guarded by the band queue's mutex
};

// One band of a job in flight, waiting for a worker.
struct Band {
    Flight* flight;
    PixelRect rows;
};

class Pool {
public:
    Pool(int32_t kind, const TilePlan& plan, JobHandler& handler, const PoolOptions& options,
         JobMemory& memory)
        : kind_(kind), plan_(plan), handler_(handler), options_(options), memory_(memory) {}
    ~Pool() {
        for (const SpareBuffer& spare : spare_buffers_) {
            memory_.release(spare.cells);
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    PoolRun run();

private:
    int64_t now() const { return options_.clock ? options_.clock() : monotonic_seconds(); }
    RenderJob* create_job(int32_t index, size_t shader);
    JobCell* reuse_buffer(size_t cells, size_t shader, size_t& capacity);
    void keep_spare(JobCell* cells, size_t capacity, size_t shader);
    void release_job(RenderJob* job, size_t shader);
    void ready_buffer(RenderJob& job, HandBuffer& hand);
    template <typename Turn> bool wait_for_turn(Turn&& turn);
    void keep_in_hand(RenderJob& job, HandBuffer& hand);
    RenderJob* next_started_job(size_t shader);
    bool start_next(Slot& slot);
    void hand(Slot& slot, RenderJob* job);
    void worker_main(Slot& slot);
    void run_inline();
    void shade(RenderJob& job);
    void run_here(RenderJob& job);
    void run_with_caller(Slot* slots, size_t workers);
    void report(std::vector<size_t>& list, size_t index);
    void writing_worker(Slot& slot);
    void write_out_granted(Slot& slot, RenderJob*& shaded);
    void run_writing(Slot* slots, size_t workers);
    void serve_writers();
    void wait_for_writers();
    int32_t finish_reported(Slot& slot);
    RenderJob* take_back(Slot* slots, size_t workers);
    void run_banded(size_t workers, std::vector<std::thread>& threads);
    bool start_banded();
    Band take_band(bool from_back);
    void shade_band(const Band& band);
    void band_worker(int32_t index);
    void job_finished();

    const int32_t kind_;
    const TilePlan plan_;
    JobHandler& handler_;
    const PoolOptions& options_;
    JobMemory& memory_;

    // Calling thread only.
    int32_t jobs_started_ = 0;
    // Buffers of finished jobs whose handler overwrites them, kept for the next jobs: memory
    // the system has already mapped costs nothing to use again, while fresh memory costs a
    // page fault per page on its first use. Each remembers the thread that last shaded into it
    // (a slot's index, or kCallingThread), and goes to that thread's next job when it can: a
    // buffer written on one processor and then on the other has every line of it moved between
    // their caches.
    struct SpareBuffer {
        JobCell* cells;
        size_t count;
        size_t shader;
    };
    std::vector<SpareBuffer> spare_buffers_;
    int64_t last_progress_ = 0;
    PoolRun stats_;

    // The done list: slots whose worker has finished its job.
    std::mutex done_mutex_;
    std::condition_variable done_signal_;
    std::vector<size_t> done_slots_;
    std::vector<size_t> written_slots_;        // slots whose worker has written out its oldest job
    std::atomic<bool> reports_pending_{false}; // set with each report, cleared when taken
    std::atomic<int32_t> unwritten_{0}; // jobs shaded and not written out yet, when workers write

    // A run whose workers write out their jobs: the calling thread's side.
    struct Writing {
        Slot* slots = nullptr;
        size_t workers = 0;
        int32_t in_flight = 0;       // the workers' jobs started and not written out
        std::vector<size_t> waiting; // slots (or kCallingThread) with a job shaded, in order
        std::vector<size_t> shaded, written; // reports being taken
        bool lent = false;                   // a worker is writing out
        RenderJob* own_shaded = nullptr;     // this thread's job waiting for its turn
        RenderJob* own_next = nullptr;       // this thread's next job, started
        HandBuffer own_hand;                 // see ready_buffer
        bool active = false;                 // the run is one of these
    };
    Writing writing_;

    // Band mode: the bands waiting for a worker, and the jobs whose every band is done.
    std::mutex band_mutex_;
    std::condition_variable band_wake_;
    std::vector<Band> bands_; // guarded by band_mutex_, taken from the front and the back
    size_t next_band_ = 0;    // guarded by band_mutex_
    bool quit_ = false;       // guarded by band_mutex_
    std::vector<std::unique_ptr<Flight>> flights_; // calling thread only
    std::vector<Flight*> done_flights_;            // guarded by done_mutex_
};

RenderJob* Pool::create_job(int32_t index, size_t shader) {
    void* record = memory_.allocate(sizeof(RenderJob));
    if (record == nullptr) {
        return nullptr;
    }
    auto* job = new (record) RenderJob;
    job->kind = kind_;
    job->plan = plan_for_job(plan_, index);
    job->buffer.width = job->plan.buffer_width;
    job->buffer.height = job->plan.buffer_height;
    const PixelRect& r = job->plan.job;
    const PixelRect& area = job->plan.area;
    job->buffer.rect = {r.top + area.top, r.left + area.left, r.bottom + area.top,
                        r.right + area.left};
    if (!options_.job_buffers) {
        return job;
    }
    const size_t cells = size_t(job->buffer.width) * size_t(job->buffer.height);
    job->buffer_capacity = cells;
    if (!handler_.writes_whole_jobs()) {
        job->buffer.cells = static_cast<JobCell*>(memory_.allocate(cells * sizeof(JobCell)));
    } else {
        job->buffer.cells = reuse_buffer(cells, shader, job->buffer_capacity);
        if (job->buffer.cells == nullptr) {
            job->buffer.cells =
                static_cast<JobCell*>(memory_.allocate_uncleared(cells * sizeof(JobCell)));
        }
        // The job writes every cell inside; its one-pixel border is cleared, as a cleared
        // buffer's would be: here, or by ready_buffer when the workers write out.
        if (job->buffer.cells != nullptr && !writing_.active) {
            clear_border(job->buffer);
        }
    }
    if (job->buffer.cells == nullptr) {
        ++stats_.missing_buffers;
    }
    return job;
}

// A spare buffer large enough, the shader's own when there is one; `capacity` is set to its
// cells.
JobCell* Pool::reuse_buffer(size_t cells, size_t shader, size_t& capacity) {
    size_t found = spare_buffers_.size();
    for (size_t i = 0; i < spare_buffers_.size(); ++i) {
        if (spare_buffers_[i].count >= cells) {
            found = i;
            if (spare_buffers_[i].shader == shader) {
                break;
            }
        }
    }
    if (found == spare_buffers_.size()) {
        return nullptr;
    }
    JobCell* taken = spare_buffers_[found].cells;
    capacity = spare_buffers_[found].count;
    spare_buffers_.erase(spare_buffers_.begin() + ptrdiff_t(found));
    return taken;
}

// Keeps a buffer for the next jobs when their handler overwrites every cell, else gives it back.
void Pool::keep_spare(JobCell* cells, size_t capacity, size_t shader) {
    if (cells == nullptr) {
        return;
    }
    if (handler_.writes_whole_jobs() && spare_buffers_.size() < kMaxSpareBuffers) {
        try {
            spare_buffers_.push_back({cells, capacity, shader});
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    memory_.release(cells);
}

void Pool::release_job(RenderJob* job, size_t shader) {
    keep_spare(job->buffer.cells, job->buffer_capacity, shader);
    job->~RenderJob();
    memory_.release(job);
}

// Readies a job's buffer on the thread about to shade it, when the workers write out their
// jobs. A thread that shades job after job writes each into the buffer it has in hand, the one
// it last wrote out, instead of the one the job was given when it started: that one is new to
// this processor's cache, or has been through the other's. The job's own buffer is kept in
// hand instead, untouched. The threads then write into a buffer or two each rather than
// every buffer of the jobs in flight (six or seven for two threads, 16 MB for tiles of
// 256 × 256), and the processors' caches keep what they write: rendering one thread's tiles
// through six buffers in turn takes 18 % longer than through two or three.
// Only for a handler that overwrites every cell: the buffer is not cleared, only its border,
// here rather than when the job starts, so that a buffer not used is not touched either.
void Pool::ready_buffer(RenderJob& job, HandBuffer& hand) {
    if (!handler_.writes_whole_jobs() || job.buffer.cells == nullptr) {
        return;
    }
    const size_t cells = size_t(job.buffer.width) * size_t(job.buffer.height);
    if (hand.cells != nullptr && hand.capacity >= cells) {
        std::swap(job.buffer.cells, hand.cells);
        std::swap(job.buffer_capacity, hand.capacity);
    }
    clear_border(job.buffer);
}

// Once a job is written out, its buffer goes into the hand of the thread that wrote it, and
// the job takes what was in hand, if anything, to give back with itself.
void Pool::keep_in_hand(RenderJob& job, HandBuffer& hand) {
    if (!handler_.writes_whole_jobs() || job.buffer.cells == nullptr) {
        return;
    }
    std::swap(job.buffer.cells, hand.cells);
    std::swap(job.buffer_capacity, hand.capacity);
}

// Creates and starts the next job. A job whose record cannot be allocated never reaches a
// worker, so it is counted as finished at once and the next one is tried. nullptr when no job
// is left.
RenderJob* Pool::next_started_job(size_t shader) {
    while (jobs_started_ < plan_.job_count) {
        RenderJob* job = create_job(jobs_started_, shader);
        ++jobs_started_;
        if (job == nullptr) {
            ++stats_.missing_records;
            job_finished();
            continue;
        }
        handler_.start_job(*job);
        return job;
    }
    return nullptr;
}

// Starts the next job on `slot`. False when no job is left.
bool Pool::start_next(Slot& slot) {
    if (RenderJob* job = next_started_job(slot.index)) {
        hand(slot, job);
        return true;
    }
    return false;
}

// Queues a started job on `slot` and wakes its worker.
void Pool::hand(Slot& slot, RenderJob* job) {
    slot.held[slot.holding++] = job;
    {
        std::lock_guard lock(slot.mutex);
        job->error = 0;
        slot.queue[slot.queued++] = job;
    }
    slot.wake.notify_one();
}

void Pool::worker_main(Slot& slot) {
    for (;;) {
        RenderJob* job = nullptr;
        {
            std::unique_lock lock(slot.mutex);
            slot.wake.wait(lock, [&] { return slot.queued > 0 || slot.quit; });
            if (slot.queued == 0) {
                return;
            }
            job = slot.pop_queued();
        }
        shade(*job);
        report(done_slots_, slot.index);
    }
}

void Pool::report(std::vector<size_t>& list, size_t index) {
    {
        std::lock_guard lock(done_mutex_);
        list.push_back(index);
        reports_pending_.store(true, std::memory_order_release);
    }
    done_signal_.notify_one();
}

// A thread that has shaded a job and reported it waits for its turn to write it out, polling
// `turn`, while the one job that may be ahead of it is written out: the job's buffer is then
// written out while this processor's cache still holds it, and the thread's next job is not
// interrupted by it (writing out between rows of the next job made the default render at
// 6000 × 4000 on two threads 8 % slower). It polls rather than sleeps: a wait is short (a
// tile's writing out takes about half a millisecond), and where two threads took turns by a
// lock, one that put the waiting thread to sleep made the same render 9 % slower than one that
// polled. When more than one job is ahead, or the turn is late, the thread goes on with its
// next job and the job is written out between that one's rows. True when the turn came.
template <typename Turn> bool Pool::wait_for_turn(Turn&& turn) {
    if (unwritten_.load(std::memory_order_relaxed) > 2) {
        return turn();
    }
    return spin_until(turn, std::chrono::microseconds(options_.turn_wait_microseconds));
}

// A worker that writes out its own jobs. It shades its jobs in order and reports each; a shaded
// job is written out as soon as the calling thread has readied its destination — at once when
// its turn comes soon (wait_for_turn), else between rows of the next job or after it — while
// its buffer is still in this processor's cache. One job at a time waits to be written out.
void Pool::writing_worker(Slot& slot) {
    struct Waiting {
        Pool* pool;
        Slot* slot;
        RenderJob* shaded; // reported, not written out yet
    } waiting{this, &slot, nullptr};
    const RowBreak between_rows{[](void* context) {
                                    auto& w = *static_cast<Waiting*>(context);
                                    if (w.shaded != nullptr &&
                                        w.slot->granted.load(std::memory_order_acquire)) {
                                        w.pool->write_out_granted(*w.slot, w.shaded);
                                    }
                                },
                                &waiting};
    for (;;) {
        RenderJob* job = nullptr;
        {
            std::unique_lock lock(slot.mutex);
            slot.wake.wait(lock, [&] {
                return slot.queued > 0 || slot.quit || (waiting.shaded != nullptr && slot.granted);
            });
            if (waiting.shaded == nullptr || !slot.granted) {
                if (slot.queued == 0) {
                    return;
                }
                job = slot.pop_queued();
            }
        }
        if (job == nullptr) {
            write_out_granted(slot, waiting.shaded);
            continue;
        }
        job->between_rows = between_rows;
        ready_buffer(*job, slot.hand);
        shade(*job);
        if (waiting.shaded != nullptr) {
            {
                std::unique_lock lock(slot.mutex);
                slot.wake.wait(lock, [&] { return slot.granted.load(); });
            }
            write_out_granted(slot, waiting.shaded);
        }
        waiting.shaded = job;
        unwritten_.fetch_add(1, std::memory_order_relaxed);
        report(done_slots_, slot.index);
        if (wait_for_turn([&] { return slot.granted.load(std::memory_order_acquire); })) {
            write_out_granted(slot, waiting.shaded);
        }
    }
}

void Pool::write_out_granted(Slot& slot, RenderJob*& shaded) {
    slot.granted.store(false, std::memory_order_relaxed);
    handler_.write_out(*shaded);
    keep_in_hand(*shaded, slot.hand);
    unwritten_.fetch_sub(1, std::memory_order_relaxed);
    shaded = nullptr;
    report(written_slots_, slot.index);
}

void Pool::job_finished() {
    ++stats_.jobs_done;
    if (options_.report_progress) {
        const int64_t t = now();
        if (t - last_progress_ >= kProgressIntervalSeconds) {
            handler_.report_progress(stats_.jobs_done, plan_.job_count);
            last_progress_ = t;
        }
    }
}

// Runs every job on the calling thread: for a run of one thread, and when no worker thread
// can be started.
void Pool::run_inline() {
    stats_.thread_count = 1;
    while (RenderJob* job = next_started_job(kCallingThread)) {
        run_here(*job);
    }
}

// Runs a started job whole on this thread; a job of kind none runs nothing.
void Pool::shade(RenderJob& job) {
    if (job.kind != kJobKindNone) {
        handler_.run_job(job);
    }
}

// Runs and finishes a started job on the calling thread.
void Pool::run_here(RenderJob& job) {
    job.error = 0;
    shade(job);
    handler_.finish_job(job);
    release_job(&job, kCallingThread);
    job_finished();
}

PoolRun Pool::run() {
    last_progress_ = now() - kProgressIntervalSeconds;
    if (plan_.job_count <= 0) {
        return stats_;
    }
    const int32_t wanted = thread_count_for(plan_, options_.processors);
    if (wanted <= 1) {
        // One thread shades and finishes every job in turn: no hand-over to pay for.
        run_inline();
        return stats_;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(wanted));
    // Few jobs for the workers (a preview, a small image): they share out the jobs' bands, or
    // the worker with the sun's busiest tile would be left working alone. Many jobs balance by
    // themselves and run whole.
    if (handler_.runs_in_bands() && plan_.job_count < wanted * kFewJobsPerWorker) {
        try {
            for (int32_t i = 1; i < wanted; ++i) {
                threads.emplace_back([this, i] { band_worker(i); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones that started carry the run.
        }
        if (threads.empty()) {
            run_inline();
            return stats_;
        }
        run_banded(threads.size(), threads);
        return stats_;
    }
    // The calling thread shades jobs too, with one worker thread fewer, so that no extra thread
    // competes for the processors. It finishes the workers' jobs between its own; or, when
    // the workers write out their own jobs, it readies their destinations between rows of its
    // own, and each worker writes out its jobs while their buffers are still in its cache.
    const bool writing = handler_.writes_out_on_workers();
    const size_t wanted_workers = size_t(wanted) - 1;
    auto slots = std::make_unique<Slot[]>(wanted_workers);
    for (size_t i = 0; i < wanted_workers; ++i) {
        slots[i].index = i;
    }
    try {
        for (size_t i = 0; i < wanted_workers; ++i) {
            threads.emplace_back([this, &slots, i, writing] {
                if (writing) {
                    writing_worker(slots[i]);
                } else {
                    worker_main(slots[i]);
                }
            });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones that started carry the run.
    }
    const size_t workers = threads.size();
    if (workers == 0) {
        run_inline();
        return stats_;
    }
    stats_.thread_count = int32_t(workers) + 1;
    if (writing) {
        run_writing(slots.get(), workers);
    } else {
        run_with_caller(slots.get(), workers);
    }
    for (size_t i = 0; i < workers; ++i) {
        {
            std::lock_guard lock(slots[i].mutex);
            slots[i].quit = true;
        }
        slots[i].wake.notify_one();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < wanted_workers; ++i) {
        keep_spare(slots[i].hand.cells, slots[i].hand.capacity, i);
    }
    keep_spare(writing_.own_hand.cells, writing_.own_hand.capacity, kCallingThread);
    return stats_;
}

// Finishes the slot's oldest job, which its worker has reported done, and hands the slot its
// next job. Returns how many jobs were started (0 or 1).
int32_t Pool::finish_reported(Slot& slot) {
    RenderJob* job = slot.take_oldest();
    handler_.finish_job(*job);
    release_job(job, slot.index);
    const int32_t started = start_next(slot) ? 1 : 0;
    job_finished();
    return started;
}

// Takes back a job a worker has not begun yet, the last one queued on any slot, so that the
// calling thread can shade it when no job is left to start. nullptr when every worker is busy
// with its last job.
RenderJob* Pool::take_back(Slot* slots, size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
        Slot& slot = slots[i];
        std::lock_guard lock(slot.mutex);
        if (slot.queued > 0) {
            RenderJob* job = slot.queue[--slot.queued];
            slot.queue[slot.queued] = nullptr;
            slot.held[--slot.holding] = nullptr;
            return job;
        }
    }
    return nullptr;
}

// The calling thread's part of a run with worker threads: it keeps every slot supplied, shades
// a job of its own whenever it has nothing to finish, and finishes the jobs the workers report
// in the order they report them.
void Pool::run_with_caller(Slot* slots, size_t workers) {
    int32_t in_flight = 0; // jobs handed to workers and not finished
    for (int round = 0; round < kJobsPerSlot; ++round) {
        for (size_t i = 0; i < workers; ++i) {
            if (start_next(slots[i])) {
                ++in_flight;
            }
        }
    }
    std::vector<size_t> reported;
    reported.reserve(workers * kJobsPerSlot);
    bool idle = false; // nothing to shade here: wait for a worker's report
    for (;;) {
        {
            std::unique_lock lock(done_mutex_);
            if (idle) {
                done_signal_.wait(lock, [&] { return !done_slots_.empty(); });
            }
            reported.swap(done_slots_);
        }
        for (const size_t index : reported) {
            in_flight -= 1 - finish_reported(slots[index]);
        }
        reported.clear();
        if (in_flight == 0 && jobs_started_ == plan_.job_count) {
            return;
        }
        RenderJob* job = next_started_job(kCallingThread);
        if (job == nullptr && (job = take_back(slots, workers)) != nullptr) {
            --in_flight;
        }
        idle = job == nullptr;
        if (job != nullptr) {
            run_here(*job);
        }
    }
}

// The calling thread's part of a run whose workers write out their jobs. It shades jobs of its
// own as a worker does and, between their rows, serves the workers (serve_writers): it starts
// their jobs and readies destinations in the order the jobs were shaded, one at a time — the
// host holds one tile at a time, so the next destination is readied only once the last one is
// written out, and no job is started meanwhile. Its own shaded jobs take their turn with the
// workers' and are written out here, each before its next job when its turn comes soon.
void Pool::run_writing(Slot* slots, size_t workers) {
    Writing& w = writing_;
    w.slots = slots;
    w.workers = workers;
    w.active = true;
    for (int round = 0; round < kJobsPerSlot; ++round) {
        for (size_t i = 0; i < workers; ++i) {
            if (start_next(slots[i])) {
                ++w.in_flight;
            }
        }
    }
    const RowBreak between_rows{[](void* pool) { static_cast<Pool*>(pool)->serve_writers(); },
                                this};
    for (;;) {
        serve_writers();
        RenderJob* job = std::exchange(w.own_next, nullptr);
        if (job == nullptr && !w.lent) {
            job = next_started_job(kCallingThread);
        }
        if (job == nullptr) {
            job = take_back(slots, workers);
            if (job != nullptr) {
                --w.in_flight;
            }
        }
        if (job == nullptr) {
            if (w.in_flight == 0 && w.own_shaded == nullptr && jobs_started_ == plan_.job_count) {
                return;
            }
            wait_for_writers();
            continue;
        }
        job->error = 0;
        job->between_rows = between_rows;
        ready_buffer(*job, w.own_hand);
        shade(*job);
        // The last job of its own may still wait for its turn: at most one does.
        for (serve_writers(); w.own_shaded != nullptr; serve_writers()) {
            wait_for_writers();
        }
        w.own_shaded = job;
        w.waiting.push_back(kCallingThread);
        unwritten_.fetch_add(1, std::memory_order_relaxed);
        wait_for_turn([&] {
            serve_writers();
            return w.own_shaded == nullptr;
        });
    }
}

// Takes the workers' reports: a shaded job joins the queue for a destination, a written one is
// released and its slot handed the next job. Then readies the next destination when the host
// is free. Calling thread only.
void Pool::serve_writers() {
    Writing& w = writing_;
    if (reports_pending_.load(std::memory_order_acquire)) {
        {
            std::lock_guard lock(done_mutex_);
            reports_pending_.store(false, std::memory_order_relaxed);
            w.shaded.swap(done_slots_);
            w.written.swap(written_slots_);
        }
        w.waiting.insert(w.waiting.end(), w.shaded.begin(), w.shaded.end());
        w.shaded.clear();
        for (const size_t index : w.written) {
            Slot& slot = w.slots[index];
            release_job(slot.take_oldest(), slot.index);
            w.lent = false;
            --w.in_flight;
            if (start_next(slot)) {
                ++w.in_flight;
            } else if (slot.holding < 2) {
                // No job left to start and none queued here after the one being shaded: the
                // slot takes one still queued on another, if any.
                if (RenderJob* moved = take_back(w.slots, w.workers)) {
                    hand(slot, moved);
                }
            }
            job_finished();
        }
        w.written.clear();
    }
    while (!w.lent && !w.waiting.empty()) {
        const size_t index = w.waiting.front();
        w.waiting.erase(w.waiting.begin());
        if (index == kCallingThread) {
            RenderJob* job = std::exchange(w.own_shaded, nullptr);
            handler_.finish_job(*job);
            keep_in_hand(*job, w.own_hand);
            unwritten_.fetch_sub(1, std::memory_order_relaxed);
            release_job(job, kCallingThread);
            job_finished();
            continue;
        }
        Slot& slot = w.slots[index];
        handler_.begin_finish(*slot.held[0]);
        {
            std::lock_guard lock(slot.mutex);
            slot.granted.store(true, std::memory_order_release);
        }
        slot.wake.notify_one();
        w.lent = true;
    }
    // The host is free: the next job of this thread's own is started now, while it can be.
    if (!w.lent && w.own_next == nullptr) {
        w.own_next = next_started_job(kCallingThread);
    }
}

// Sleeps until a worker reports. Calling thread only.
void Pool::wait_for_writers() {
    std::unique_lock lock(done_mutex_);
    done_signal_.wait(lock, [&] { return !done_slots_.empty() || !written_slots_.empty(); });
}

// Starts the next job and queues its bands. False when no job is left.
bool Pool::start_banded() {
    if (RenderJob* job = next_started_job(kCallingThread)) {
        auto flight = std::make_unique<Flight>();
        flight->job = job;
        const PixelRect& r = job->buffer.rect;
        const int32_t rows = std::max(r.height(), 0);
        const int32_t count = std::max((rows + kBandRows - 1) / kBandRows, 1);
        {
            std::lock_guard lock(band_mutex_);
            job->error = 0;
            flight->bands_left = count;
            for (int32_t b = 0; b < count; ++b) {
                const int32_t top = r.top + b * kBandRows;
                bands_.push_back(
                    {flight.get(), {top, r.left, std::min(top + kBandRows, r.bottom), r.right}});
            }
        }
        flights_.push_back(std::move(flight));
        band_wake_.notify_all();
        return true;
    }
    return false;
}

// Band workers take bands from both ends of the queue, every second one from the back: two
// threads then shade two parts of the area that meet where the work runs out, instead of
// neighbouring bands turn about, and share fewer of the texture values one of them computed
// and the other reads. With band_mutex_ held and a band queued.
Band Pool::take_band(bool from_back) {
    Band band{};
    if (from_back) {
        band = bands_.back();
        bands_.pop_back();
    } else {
        band = bands_[next_band_++];
    }
    if (next_band_ == bands_.size()) {
        bands_.clear();
        next_band_ = 0;
    }
    return band;
}

// Shades a band, and reports its job done when it was the job's last.
void Pool::shade_band(const Band& band) {
    RenderJob& job = *band.flight->job;
    if (job.kind != kJobKindNone) {
        handler_.run_rows(job, band.rows);
    }
    bool complete;
    {
        std::lock_guard lock(band_mutex_);
        complete = --band.flight->bands_left == 0;
    }
    if (complete) {
        {
            std::lock_guard lock(done_mutex_);
            done_flights_.push_back(band.flight);
        }
        done_signal_.notify_one();
    }
}

// The calling thread is band thread 0 and takes from the front; the workers are 1, 2, ….
void Pool::band_worker(int32_t index) {
    const bool from_back = index % 2 == 1;
    for (;;) {
        Band band{};
        {
            std::unique_lock lock(band_mutex_);
            band_wake_.wait(lock, [&] { return next_band_ < bands_.size() || quit_; });
            if (next_band_ == bands_.size()) {
                return;
            }
            band = take_band(from_back);
        }
        shade_band(band);
    }
}

// Band mode: the calling thread shades bands too, between the jobs it finishes, instead of
// sitting idle while the workers shade, and one thread fewer is started. Each shading thread has
// kJobsPerSlot jobs' bands in flight, so the workers always find bands while the calling thread
// finishes a job; each finished job makes room for the next. A finished job waits at most for the
// band the calling thread is shading.
void Pool::run_banded(size_t workers, std::vector<std::thread>& threads) {
    stats_.thread_count = int32_t(workers + 1);
    int32_t in_flight = 0;
    for (size_t i = 0; i < (workers + 1) * kJobsPerSlot; ++i) {
        if (start_banded()) {
            ++in_flight;
        }
    }
    while (in_flight > 0) {
        Flight* flight;
        {
            std::unique_lock lock(done_mutex_);
            if (done_flights_.empty()) {
                lock.unlock();
                Band band{};
                {
                    std::lock_guard bands(band_mutex_);
                    if (next_band_ < bands_.size()) {
                        band = take_band(false);
                    }
                }
                if (band.flight != nullptr) {
                    shade_band(band);
                    continue;
                }
                // Every band is taken, and only this thread queues more: the workers' last
                // bands are what is left to wait for.
                lock.lock();
                done_signal_.wait(lock, [&] { return !done_flights_.empty(); });
            }
            flight = done_flights_.front();
            done_flights_.erase(done_flights_.begin());
        }
        RenderJob* job = flight->job;
        handler_.finish_job(*job);
        release_job(job, kCallingThread);
        std::erase_if(flights_, [flight](const auto& f) { return f.get() == flight; });
        --in_flight;
        if (start_banded()) {
            ++in_flight;
        }
        job_finished();
    }
    {
        std::lock_guard lock(band_mutex_);
        quit_ = true;
    }
    band_wake_.notify_all();
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace

KeptJobMemory::~KeptJobMemory() {
    for (const Block& block : kept_) {
        std::free(block.data);
    }
    for (const Block& block : lent_) {
        std::free(block.data);
    }
}

void* KeptJobMemory::take(size_t bytes, bool cleared) {
    if (bytes < kKeptJobBlockBytes) {
        return cleared ? std::calloc(1, bytes) : std::malloc(bytes);
    }
    std::lock_guard lock(mutex_);
    // A kept block of the same size: job buffers of one plan come in a few sizes.
    const auto same = std::find_if(kept_.begin(), kept_.end(),
                                   [bytes](const Block& block) { return block.bytes == bytes; });
    void* data = same != kept_.end() ? same->data : nullptr;
    if (data != nullptr) {
        kept_.erase(same);
        if (cleared) {
            std::memset(data, 0, bytes);
        }
    } else {
        data = cleared ? std::calloc(1, bytes) : std::malloc(bytes);
        if (data == nullptr) {
            return nullptr;
        }
    }
    try {
        lent_.push_back({data, bytes});
    } catch (const std::bad_alloc&) {
        std::free(data);
        return nullptr;
    }
    return data;
}

void* KeptJobMemory::allocate(size_t bytes) {
    return take(bytes, true);
}

void* KeptJobMemory::allocate_uncleared(size_t bytes) {
    return take(bytes, false);
}

void KeptJobMemory::release(void* block) {
    if (block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto lent = std::find_if(lent_.begin(), lent_.end(),
                                   [block](const Block& b) { return b.data == block; });
    if (lent == lent_.end()) {
        std::free(block); // a small block, from the C heap
        return;
    }
    const Block given = *lent;
    lent_.erase(lent);
    if (kept_.size() < kKeptJobBlocks) {
        try {
            kept_.push_back(given);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(given.data);
}

size_t KeptJobMemory::kept_blocks() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

PoolRun run_jobs(int32_t kind, const TilePlan& plan, JobHandler& handler,
                 const PoolOptions& options) {
    HeapMemory heap;
    JobMemory& memory = options.memory ? *options.memory : heap;
    Pool pool(kind, plan, handler, options, memory);
    return pool.run();
}

} // namespace lumenfold
