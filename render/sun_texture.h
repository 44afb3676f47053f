#pragma once

// The sun's surface texture and the flares' streaks: value noise displaced by a field of
// swirls and averaged along the flow, and a cheap blocky noise averaged along radial segments.
// Pure functions of the prepared tables and the settings, safe on any number of threads.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "render/memo_pages.h"
#include "render/streak_lanes.h"
#include "render/sun_tables.h"
#include "render/surface_run.h"
#include "render/swirl_push.h"
#include "settings/parameter_record.h"

namespace lumenfold {

// The largest box a memo covers.
constexpr int64_t kMaxMemoCells = int64_t(1) << 22;

// Walks longer than this many steps stop there: only settings far outside their ranges ask
// for more, and a render must finish.
constexpr int32_t kMaxSmearSteps = 65536;

// Smooth value noise at (a, b), coordinates in 512ths of a lattice cell: -8192..8064.
int32_t lattice_noise(const SunTables& t, int32_t a, int32_t b, int32_t salt);

// Fractal surface noise, folded: 0 or more.
int32_t sun_texture(const SunTables& t, int32_t a, int32_t b);

// The average of sun_texture along the line from (a, b) toward (c, d), in steps of smear_step.
int32_t smear_sample(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d);

// The surface at texture position (a, b), 0..255: displaced by the swirls, smeared, clamped.
int32_t sun_texture_at(const SunTables& t, const ParameterRecord& p, int32_t a, int32_t b);

// The swirls that can push some texture position of a box, in their order. A swirl pushes only
// positions closer than its radius on both axes, so the others are left out of a walk over the
// box's positions without changing any result.
SwirlField swirls_near(const SunTables& t, const ParameterRecord& p, int64_t a0, int64_t b0,
                       int64_t a1, int64_t b1);

// The longest side of a memo's box.
constexpr int64_t kMaxMemoSide = int64_t(1) << 11;
static_assert(kMaxMemoSide * kMaxMemoSide <= kMaxMemoCells);

// The cells of smear walks through a memo, kept by the walk's extent. The walks of
// neighbouring positions mostly go the same way (a render's hundreds of thousands of walks have
// a few thousand extents), and a walk read through its kept cell offsets has no step that waits
// for the one before it. Used by one thread at a time: a tile or band borrows one from the memo it
// walks (see TextureMemo::take_patterns).
class SmearPatterns {
public:
    // The offsets, from its first cell, of the cells of the walk that goes dx, dy through rows
    // of `width` cells (major + 1 of them, major = max(|dx|, |dy|) ≤ kMaxMemoSide, and width
    // ≤ kMaxMemoSide). nullptr when there is no memory to keep them.
    const int32_t* cells(int64_t dx, int64_t dy, int64_t width) {
        if (width == width_ && !kept_.empty()) {
            const Kept& slot = kept_[slot_of(dx, dy)];
            if (slot.first >= 0 && slot.dx == dx && slot.dy == dy) {
                ++found_;
                return offsets_.data() + slot.first;
            }
        }
        return make(dx, dy, width);
    }

    // Walks whose offsets were made and kept, and walks that found them kept.
    int64_t made() const { return made_; }
    int64_t found() const { return found_; }

private:
    static size_t slot_of(int64_t dx, int64_t dy) {
        return ((uint64_t(dx) * 73856093u) ^ (uint64_t(dy) * 19349663u)) & (kKept - 1);
    }
    // cells() for a walk whose offsets are not kept (or kept for another width).
    const int32_t* make(int64_t dx, int64_t dy, int64_t width);

    struct Kept {
        int32_t dx = 0, dy = 0;
        int32_t first = -1; // in offsets_; -1: none kept here
    };
    static constexpr size_t kKept = 4096;               // a power of two
    static constexpr size_t kOffsets = size_t(1) << 18; // room before all is made anew
    static_assert(kOffsets >= size_t(kMaxMemoSide) + 1);
    static_assert(kMaxMemoSide * (kMaxMemoSide + 1) <= INT32_MAX); // an offset fits 32 bits
    std::vector<Kept> kept_;
    std::vector<int32_t> offsets_;
    int64_t width_ = 0;
    int64_t made_ = 0, found_ = 0;
};

// A memo of sun_texture over a box of texture positions. The surface is a pure function of the
// position, and the smear walks of neighbouring pixels cross the same positions again and
// again, so a tile remembers each value it computed. Positions outside the box are computed
// directly; the results are the same either way.
//
// Once covered, a memo may be read and filled by several threads at once: a cell is written
// only with the one value its position has, and every cell is read and written whole, as an
// atomic (relaxed: no thread waits for another's value; it computes it itself if not there).
class TextureMemo {
public:
    TextureMemo() = default;
    ~TextureMemo() { release(); }
    TextureMemo(const TextureMemo&) = delete;
    TextureMemo& operator=(const TextureMemo&) = delete;

    // Covers a0..a1 × b0..b1 (inclusive), or as much of it around its centre as fits
    // kMaxMemoSide on each side. False when nothing could be allocated; the memo is then unused.
    // A cell not yet computed is computed alone, or with the run of kSurfaceRun cells of its
    // row around it when `runs` (see fill). The cells come from `pages` when given (which must
    // outlive the memo), else from the system.
    bool cover(int64_t a0, int64_t b0, int64_t a1, int64_t b1, bool runs = true,
               MemoPages* pages = nullptr);

    // Gives back the cells: the memo is then unused until covered again.
    void clear() { release(); }

    // Takes the values `other` holds for positions of this memo's box. Both must be memos of
    // the same surface (see SurfaceKey in render/texture_cache.h), and neither in use by another
    // thread.
    void take_values(const TextureMemo& other);

    // Whether the value at (a, b) is held (computed, inside the box).
    bool has_value(int32_t a, int32_t b) const {
        const uint64_t x = uint64_t(int64_t(a) - a0_), y = uint64_t(int64_t(b) - b0_);
        return x < uint64_t(width_) && y < uint64_t(height_) &&
               std::atomic_ref<int16_t>(cells_[y * uint64_t(width_) + x])
                       .load(std::memory_order_relaxed) != 0;
    }

    // Computes every cell of the positions a0..a1 × b0..b1 (inclusive, cut to the box) not
    // computed yet, a run at a time, when the memo computes runs (see cover). Each row keeps
    // the span of its runs known computed, so that a box met again costs a look per row.
    void fill_box(const SunTables& t, int64_t a0, int64_t b0, int64_t a1, int64_t b1) const;

    // Whether its cells are computed a run at a time (see cover).
    bool runs() const { return runs_; }

    // Whether the box holds every position of a0..a1 × b0..b1.
    bool holds(int64_t a0, int64_t b0, int64_t a1, int64_t b1) const {
        return cells_ && a0 >= a0_ && b0 >= b0_ && a1 < a0_ + width_ && b1 < b0_ + height_;
    }

    int32_t texture(const SunTables& t, int32_t a, int32_t b) const {
        // (Unsigned, a position left of or above the box wraps to beyond its width or height.)
        const uint64_t x = uint64_t(int64_t(a) - a0_), y = uint64_t(int64_t(b) - b0_);
        if (x >= uint64_t(width_) || y >= uint64_t(height_)) {
            return sun_texture(t, a, b);
        }
        return value(t, cells_ + y * uint64_t(width_) + x);
    }

    // smear_sample from (a, b) toward (c, d) through the memo, walking its cells directly, when
    // the texture is walked in steps of one position and both ends of the walk are in the box.
    // False, with `mean` untouched, otherwise.
    // With `patterns`, the walk reads its cells through the offsets kept there.
    bool smear(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t& mean,
               SmearPatterns* patterns = nullptr) const;

    // smear for `count` walks, walk i from (a[i], b[i]) toward (c[i], d[i]): mean[i] and
    // done[i] as smear would give them. Where the processor allows, the walks inside the box
    // go side by side in SIMD lanes, one walk a lane.
    void smear_walks(const SunTables& t, const int32_t* a, const int32_t* b, const int32_t* c,
                     const int32_t* d, int32_t count, int32_t* mean, bool* done,
                     SmearPatterns* patterns = nullptr) const;

    // Smear patterns for walks through this memo, kept from one user to the next: the tiles and
    // bands of a render that share the memo walk the same extents, so each takes patterns that
    // those before it made, and gives them back when done. nullptr when there is no memory for
    // them. Safe on any number of threads.
    std::unique_ptr<SmearPatterns> take_patterns() const;
    void give_back(std::unique_ptr<SmearPatterns> patterns) const;

private:
    // The value of the cell `cell`: remembered, or computed and kept.
    int32_t value(const SunTables& t, int16_t* cell) const {
        const int16_t v = std::atomic_ref<int16_t>(*cell).load(std::memory_order_relaxed);
        return v != 0 ? v - 1 : fill(t, cell);
    }

    // The sum of the values of the memo's walk from `cell` that goes dx, dy, computing those
    // not computed yet.
    int64_t walk_values(const SunTables& t, int16_t* cell, int64_t dx, int64_t dy) const;

    // Computes and keeps the value of `cell`, and with runs_ those of the run of kSurfaceRun
    // cells of the box's row that holds it (runs start at multiples of kSurfaceRun from the
    // box's left edge): where neighbouring pixels read neighbouring positions, the walks that
    // reach a position go on to its neighbours, and a run costs little more than one value.
    // Returns the value of `cell`.
    int32_t fill(const SunTables& t, int16_t* cell) const;

    // Gives the cells back: to pages_, cleared where fill wrote, else to the system.
    void release();

    // Each cell holds its value + 1, 0 while not computed. Cells from the system start as its
    // zeroed memory, which costs nothing until a page of them is used; cells from a MemoPages
    // start as a block it keeps zeroed, and the stretches of kWrittenStretch cells of a row
    // that fill wrote are marked in written_, so that only those are cleared when the block
    // goes back (a preview far reduced reads positions far apart: a few cells of each row).
    // One cell more than the box follows the last (see smear_walks_in_lanes).
    static constexpr int64_t kWrittenStretch = 256;
    int16_t* cells_ = nullptr;
    MemoPages* pages_ = nullptr;
    size_t capacity_ = 0;                // of the block from pages_
    std::unique_ptr<uint8_t[]> written_; // with pages_: 1 per stretch once fill wrote there
    int64_t stretches_ = 0;              // stretches per row
    int64_t a0_ = 0, b0_ = 0, width_ = 0, height_ = 0;
    bool runs_ = true;
    // With runs_: for each row, the first and last run (in runs from the box's left edge, the
    // first in the high half) of a span whose cells fill_box computed or found computed; an
    // empty span while the first is past the last.
    std::unique_ptr<std::atomic<uint64_t>[]> filled_;
    static constexpr uint64_t kNoSpan = uint64_t(1) << 32; // first run 1, last 0
    mutable std::mutex patterns_mutex_;
    mutable std::vector<std::unique_ptr<SmearPatterns>> patterns_; // guarded by patterns_mutex_
};

// sun_texture_at, remembering texture values in `memo`; `swirls` are those of a box that
// holds (a, b).
int32_t sun_texture_at(const SunTables& t, const ParameterRecord& p, int32_t a, int32_t b,
                       const TextureMemo& memo, const SwirlField& swirls);

// sun_texture_at (with `memo`) for the `count` positions (a[i], b[i]), into out[i] (which may
// be `a`). The swirls' offsets of the positions are worked out together (see swirl_offsets),
// and so are their smear walks through the memo (see TextureMemo::smear_walks); those walked
// one by one keep their cells' offsets in `patterns` when given.
void sun_textures_at(const SunTables& t, const ParameterRecord& p, const int32_t* a,
                     const int32_t* b, int32_t count, const TextureMemo& memo,
                     const SwirlField& swirls, int32_t* out, SmearPatterns* patterns = nullptr);

// Blocky hash noise 0..255 at scale s.
int32_t streak_cell(const SunTables& t, int32_t x, int32_t y, int32_t s);

// The anti-aliased average of streak_cell along the segment from (a, b) to (c, d).
int32_t streak_noise(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t s);

// The streak cells of a box of positions at one scale, computed once for a tile: the walks of
// neighbouring pixels read the same cells many times over. Positions outside the box are
// computed directly; the results are the same either way.
class StreakMemo {
public:
    // Computes the cells of x0..x1 × y0..y1 (inclusive). False when the box is larger than
    // kMaxMemoCells or cannot be allocated; the memo is then unused.
    bool cover(const SunTables& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t s);
    int32_t cell(const SunTables& t, int64_t x, int64_t y) const {
        const int64_t cx = x - x0_, cy = y - y0_;
        if (cx < 0 || cy < 0 || cx >= width_ || cy >= height_) {
            return direct(t, x, y);
        }
        return cells_[size_t(cy * width_ + cx)];
    }

    // Whether the memo holds every cell of x0..x1 × y0..y1 (inclusive).
    bool holds(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        return x0 >= x0_ && y0 >= y0_ && x1 < x0_ + width_ && y1 < y0_ + height_ && x0 <= x1 &&
               y0 <= y1;
    }
    // Whether the memo holds every cell streak_noise's walk from (a, b) to (c, d) reads.
    bool holds_walk(int32_t a, int32_t b, int32_t c, int32_t d) const {
        return holds(std::min(a, c) - int64_t(1), std::min(b, d) - int64_t(1),
                     std::max(a, c) + int64_t(1), std::max(b, d) + int64_t(1));
    }
    // A cell the memo holds (see holds).
    int32_t held_cell(int64_t x, int64_t y) const {
        return cells_[size_t((y - y0_) * width_ + (x - x0_))];
    }

    // Describes streak_noise's walk from (a, b) to (c, d) as walk `lane` of `walks`, over
    // cells(). False, with the lane untouched, when the memo does not hold every cell it reads
    // or the walk is too long for the lanes.
    bool describe(int32_t a, int32_t b, int32_t c, int32_t d, StreakWalks& walks,
                  int32_t lane) const;

    // The cells, row by row, followed by 3 spare bytes (see streak_sums).
    const uint8_t* cells() const { return cells_.get(); }

private:
    int32_t direct(const SunTables& t, int64_t x, int64_t y) const;

    std::unique_ptr<uint8_t[]> cells_; // every cell is computed by cover
    std::vector<int32_t> columns_;
    int64_t x0_ = 0, y0_ = 0, width_ = 0, height_ = 0;
    uint32_t scale_ = 0;
};

// streak_noise at the memo's scale, reading cells from the memo.
int32_t streak_noise(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d,
                     const StreakMemo& memo);

// streak_noise for the `count` segments (a[i], b[i]) to (c[i], d[i]) into out[i]: through
// `memo` when given, else directly at scale s.
void streak_noises(const SunTables& t, const StreakMemo* memo, int32_t s, const int32_t* a,
                   const int32_t* b, const int32_t* c, const int32_t* d, int32_t count,
                   int32_t* out);

// The streak scale of the flare detail setting, before the render scale.
int32_t flare_detail_scale(const SunTables& t, const ParameterRecord& p);

} // namespace lumenfold
