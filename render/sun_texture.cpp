#include "render/sun_texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "render/smear_lanes.h"
#include "render/swirl_push.h"

namespace lumenfold {

namespace {

constexpr int32_t kMask = kNoiseSize - 1;

// 32-bit wrap-around arithmetic: the noise is periodic, so coordinates far out simply wrap.
inline int32_t wrap(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

inline int32_t perm(const SunTables& t, int32_t index) {
    return t.noise_perm[size_t(index & kMask)];
}

inline int32_t sign(int64_t v) {
    return (v > 0) - (v < 0);
}

} // namespace

namespace {

// lattice_noise, inlined into the octaves of the surface.
inline int32_t lattice(const SunTables& t, int32_t a, int32_t b, int32_t salt) {
    const int32_t fx = t.fade_curve[size_t(a & 511)];
    const int32_t fy = t.fade_curve[size_t(b & 511)];
    const int32_t h = (salt & 65535) + ((a >> 9) & 2047) * 29 + ((b >> 9) & 2047) * 37;
    const int32_t p = perm(t, h), q = perm(t, h + 29), r = perm(t, h + 37), w = perm(t, h + 66);
    const int32_t top = (fx * q + p * (511 - fx)) >> 5;
    const int32_t bottom = (fx * w + r * (511 - fx)) >> 5;
    return ((top * (511 - fy) + fy * bottom) >> 7) - 8192;
}

} // namespace

int32_t lattice_noise(const SunTables& t, int32_t a, int32_t b, int32_t salt) {
    return lattice(t, a, b, salt);
}

int32_t sun_texture(const SunTables& t, int32_t a, int32_t b) {
    const int64_t A = a, B = b;
    const int32_t c = lattice(t, wrap(4 * A + 4), wrap(4 * B + 4), 1136);
    const int32_t d = lattice(t, wrap((A + 4) * 16), wrap((B + 4) * 16), 0);
    const int32_t e = lattice(t, wrap(A + 1), wrap(B + 1), 403);
    const int32_t f = lattice(t, wrap(A * 8), wrap(B * 8), 184);
    int32_t h = (d + 2 * c + e) * 5 + 7 * f;
    if (t.detail_octaves == 1) {
        h += 3 * lattice(t, wrap((A + 3) * 32), wrap((B + 3) * 32), 885);
    } else if (t.detail_octaves == 2) {
        h += 3 * lattice(t, wrap((A + 3) * 32), wrap((B + 3) * 32), 1456) +
             2 * lattice(t, wrap((A + 2) * 64), wrap((B + 2) * 64), 175);
    }
    return std::abs((h >> 9) - 25);
}

namespace {

// The smear walk of smear_sample, reading the texture through `texture`.
template <typename Texture>
int32_t smear_walk(const SunTables& t, Texture&& texture, int32_t a0, int32_t b0, int32_t c0,
                   int32_t d0) {
    int64_t a = a0, b = b0;
    const int64_t c = c0, d = d0;
    const int64_t step = std::max(t.smear_step, 1);
    const int64_t sx = sign(c - a) * step, sy = sign(d - b) * step;
    const int64_t adx = std::abs(c - a), ady = std::abs(d - b);
    int64_t sum = texture(wrap(a), wrap(b));
    int64_t n = 1;
    if (2 * ady < 2 * adx) {
        int64_t err = 2 * ady - adx;
        while ((sx > 0 ? a < c : a > c) && n <= kMaxSmearSteps) {
            a += sx;
            if (err >= 0) {
                b += sy;
            }
            err = 2 * ady + (err < 0 ? err : err - 2 * adx);
            ++n;
            sum += texture(wrap(a), wrap(b));
        }
    } else {
        int64_t err = 2 * adx - ady;
        while ((sy > 0 ? b < d : b > d) && n <= kMaxSmearSteps) {
            b += sy;
            if (err >= 0) {
                a += sx;
            }
            err = 2 * adx + (err < 0 ? err : err - 2 * ady);
            ++n;
            sum += texture(wrap(a), wrap(b));
        }
    }
    return int32_t(sum / n);
}

} // namespace

int32_t smear_sample(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d) {
    return smear_walk(
        t, [&t](int32_t x, int32_t y) { return sun_texture(t, x, y); }, a, b, c, d);
}

int32_t sun_texture_at(const SunTables& t, const ParameterRecord& p, int32_t a, int32_t b) {
    if (p.monopoles == 0 && p.vortices == 0) {
        return std::clamp(sun_texture(t, a, b), 0, 255);
    }
    const SwirlField swirls =
        swirls_near(t, p, INT64_MIN / 4, INT64_MIN / 4, INT64_MAX / 4, INT64_MAX / 4);
    int32_t ox, oy;
    swirl_offsets(swirls, &a, &b, 1, &ox, &oy);
    return std::clamp(smear_sample(t, a, b, wrap(int64_t(a) + ox), wrap(int64_t(b) + oy)), 0, 255);
}

int32_t sun_texture_at(const SunTables& t, const ParameterRecord& p, int32_t a, int32_t b,
                       const TextureMemo& memo, const SwirlField& swirls) {
    int32_t value;
    sun_textures_at(t, p, &a, &b, 1, memo, swirls, &value);
    return value;
}

void sun_textures_at(const SunTables& t, const ParameterRecord& p, const int32_t* a,
                     const int32_t* b, int32_t count, const TextureMemo& memo,
                     const SwirlField& swirls, int32_t* out, SmearPatterns* patterns) {
    if (p.monopoles == 0 && p.vortices == 0) {
        for (int32_t i = 0; i < count; ++i) {
            out[i] = std::clamp(memo.texture(t, a[i], b[i]), 0, 255);
        }
        return;
    }
    // The offsets of a group of positions, then their smear walks: through the memo where it
    // holds them, else the plain walk.
    int32_t ox[kSwirlOffsetGroup], oy[kSwirlOffsetGroup], mean[kSwirlOffsetGroup];
    bool done[kSwirlOffsetGroup];
    for (int32_t first = 0; first < count; first += kSwirlOffsetGroup) {
        const int32_t group = std::min(kSwirlOffsetGroup, count - first);
        swirl_offsets(swirls, a + first, b + first, group, ox, oy);
        for (int32_t j = 0; j < group; ++j) {
            ox[j] = wrap(int64_t(a[first + j]) + ox[j]);
            oy[j] = wrap(int64_t(b[first + j]) + oy[j]);
        }
        memo.smear_walks(t, a + first, b + first, ox, oy, group, mean, done, patterns);
        for (int32_t j = 0; j < group; ++j) {
            const int32_t u = a[first + j], v = b[first + j];
            out[first + j] = std::clamp(
                done[j] ? mean[j]
                        : smear_walk(
                              t, [&](int32_t x, int32_t y) { return memo.texture(t, x, y); }, u, v,
                              ox[j], oy[j]),
                0, 255);
        }
    }
}

namespace {

// The memo's smear walk that goes dx, dy through rows of `width` cells, along its two axes
// (its longer side, "major", and the other, "minor"): as lengths and as strides through the
// cells.
struct WalkAxes {
    int64_t major_len, minor_len;
    int64_t major_stride, minor_stride;
};

WalkAxes walk_axes(int64_t dx, int64_t dy, int64_t width) {
    const bool x_major = std::abs(dy) < std::abs(dx);
    const int64_t major_sign = x_major ? (dx > 0) - (dx < 0) : (dy > 0) - (dy < 0);
    const int64_t minor_sign = x_major ? (dy > 0) - (dy < 0) : (dx > 0) - (dx < 0);
    return {x_major ? std::abs(dx) : std::abs(dy), x_major ? std::abs(dy) : std::abs(dx),
            x_major ? major_sign : major_sign * width, x_major ? minor_sign * width : minor_sign};
}

} // namespace

const int32_t* SmearPatterns::make(int64_t dx, int64_t dy, int64_t width) {
    if (kept_.empty() || width != width_) {
        try {
            kept_.assign(kKept, Kept{});
            offsets_.clear();
            offsets_.reserve(kOffsets);
        } catch (const std::bad_alloc&) {
            kept_.clear();
            return nullptr;
        }
        width_ = width;
    }
    Kept& slot = kept_[slot_of(dx, dy)];
    // The steps of the memo's walk (see TextureMemo::smear), as offsets from its first cell.
    const auto [major_len, minor_len, major_stride, minor_stride] = walk_axes(dx, dy, width);
    if (offsets_.size() + size_t(major_len) + 1 > kOffsets) {
        // Full: every kept walk is made anew when next asked for.
        std::fill(kept_.begin(), kept_.end(), Kept{});
        offsets_.clear();
    }
    slot = {int32_t(dx), int32_t(dy), int32_t(offsets_.size())};
    offsets_.resize(offsets_.size() + size_t(major_len) + 1);
    int32_t* out = offsets_.data() + slot.first;
    int64_t at = 0;
    out[0] = 0;
    int64_t err = 2 * minor_len - major_len;
    for (int64_t i = 1; i <= major_len; ++i) {
        at += major_stride;
        if (err >= 0) {
            at += minor_stride;
        }
        err = 2 * minor_len + (err < 0 ? err : err - 2 * major_len);
        out[i] = int32_t(at);
    }
    ++made_;
    return out;
}

bool TextureMemo::smear(const SunTables& t, int32_t a0, int32_t b0, int32_t c, int32_t d,
                        int32_t& mean, SmearPatterns* patterns) const {
    if (t.smear_step > 1 || !cells_) {
        return false;
    }
    // The walk of smear_walk in steps of one. It goes from its start to its end, so when both
    // are in the box every cell between is too. (A walk that leaves the box would have to be
    // walked to its end anyway: its longer side is shorter than a box's, so no walk the memo
    // could hold is cut short at kMaxSmearSteps.)
    static_assert(kMaxMemoSide <= kMaxSmearSteps);
    const int64_t x0 = int64_t(a0) - a0_, y0 = int64_t(b0) - b0_;
    const int64_t x1 = int64_t(c) - a0_, y1 = int64_t(d) - b0_;
    auto inside = [](int64_t v, int64_t size) {
        return v >= 0 && v < size;
    };
    if (!inside(x0, width_) || !inside(y0, height_) || !inside(x1, width_) ||
        !inside(y1, height_)) {
        return false;
    }
    int16_t* cell = cells_ + y0 * width_ + x0;
    // With patterns, the same cells are read without a step waiting for the one before it
    // (unless there was no memory to keep their offsets).
    const int64_t count = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
    if (const int32_t* offsets =
            patterns != nullptr ? patterns->cells(x1 - x0, y1 - y0, width_) : nullptr) {
        // Cells hold their value + 1 (0 to 32766), 0 while not computed. Read as value + 1 − 1
        // in 32 bits without sign, a cell not computed gives 2^32 − 1.
        auto value_bits = [&](int64_t i) -> uint64_t {
            const int32_t v =
                std::atomic_ref<int16_t>(cell[offsets[i]]).load(std::memory_order_relaxed);
            return uint32_t(v - 1);
        };
        // The sum of the walk's values, or −1 when it meets a cell not computed: such a walk is
        // summed through the computing path. Most such walks have one at an end (the walks of a
        // row reach a little past those of the rows before it), so those go there straight
        // away.
        int64_t sum = -1;
        if (value_bits(0) <= INT16_MAX && value_bits(count - 1) <= INT16_MAX) {
            // The cells one by one, on two chains. A sum below 2^31 is the sum of the values,
            // all computed, since a walk's at most kMaxMemoSide + 1 values add up to less than
            // that.
            static_assert((kMaxMemoSide + 1) * INT16_MAX < (int64_t(1) << 31));
            uint64_t s0 = 0, s1 = 0;
            int64_t i = 0;
            for (; i + 2 <= count; i += 2) {
                s0 += value_bits(i);
                s1 += value_bits(i + 1);
            }
            if (i < count) {
                s0 += value_bits(i);
            }
            sum = s0 + s1 < (uint64_t(1) << 31) ? int64_t(s0 + s1) : -1;
        }
        if (sum < 0) {
            sum = 0;
            for (int64_t j = 0; j < count; ++j) {
                sum += value(t, cell + offsets[j]);
            }
        }
        // (Both fit 32 bits, whose division is the quicker.)
        mean = int32_t(uint32_t(sum) / uint32_t(count));
        return true;
    }
    mean = int32_t(walk_values(t, cell, x1 - x0, y1 - y0) / count);
    return true;
}

int64_t TextureMemo::walk_values(const SunTables& t, int16_t* cell, int64_t dx, int64_t dy) const {
    const auto [major_len, minor_len, major_stride, minor_stride] = walk_axes(dx, dy, width_);
    int64_t sum = value(t, cell);
    int64_t err = 2 * minor_len - major_len;
    for (int64_t i = 0; i < major_len; ++i) {
        cell += major_stride;
        if (err >= 0) {
            cell += minor_stride;
        }
        err = 2 * minor_len + (err < 0 ? err : err - 2 * major_len);
        sum += value(t, cell);
    }
    return sum;
}

void TextureMemo::smear_walks(const SunTables& t, const int32_t* a, const int32_t* b,
                              const int32_t* c, const int32_t* d, int32_t count, int32_t* mean,
                              bool* done, SmearPatterns* patterns) const {
    if (t.smear_step > 1 || !cells_) {
        std::fill_n(done, count, false);
        return;
    }
    // The walks with both ends in the box (see smear), a group at a time: where they start
    // and how far they go.
    constexpr int32_t kGroup = 64;
    int32_t first[kGroup], dx[kGroup], dy[kGroup], sum[kGroup], walk[kGroup];
    auto computed = [](const int16_t* cell) {
        return std::atomic_ref<int16_t>(*const_cast<int16_t*>(cell))
                   .load(std::memory_order_relaxed) != 0;
    };
    for (int32_t from = 0; from < count; from += kGroup) {
        const int32_t end = std::min(count, from + kGroup);
        int32_t n = 0;
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (int32_t i = from; i < end; ++i) {
            const int64_t x0 = int64_t(a[i]) - a0_, y0 = int64_t(b[i]) - b0_;
            const int64_t x1 = int64_t(c[i]) - a0_, y1 = int64_t(d[i]) - b0_;
            done[i] = uint64_t(x0) < uint64_t(width_) && uint64_t(y0) < uint64_t(height_) &&
                      uint64_t(x1) < uint64_t(width_) && uint64_t(y1) < uint64_t(height_);
            if (done[i]) {
                first[n] = int32_t(y0 * width_ + x0);
                dx[n] = int32_t(x1 - x0);
                dy[n] = int32_t(y1 - y0);
                walk[n++] = i;
                left = std::min({left, x0, x1});
                right = std::max({right, x0, x1});
                top = std::min({top, y0, y1});
                bottom = std::max({bottom, y0, y1});
            }
        }
        // The cells of the group's walks, computed first where the memo computes runs: then
        // the walks find them all.
        if (n > 0) {
            fill_box(t, a0_ + left, b0_ + top, a0_ + right, b0_ + bottom);
        }
        // A walk that meets a cell not computed is walked on its own, computing it, and at
        // once, so that the walks after it find what it computed. Most such walks have it at
        // an end (the walks of a row reach a little past those of the rows before it). The
        // others stay for the lanes.
        int32_t kept = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int16_t* start = cells_ + first[k];
            if (!computed(start) || !computed(start + int64_t(dy[k]) * width_ + dx[k])) {
                const int32_t i = walk[k];
                smear(t, a[i], b[i], c[i], d[i], mean[i], patterns);
                continue;
            }
            first[kept] = first[k];
            dx[kept] = dx[k];
            dy[kept] = dy[k];
            walk[kept++] = walk[k];
        }
        n = kept;
        // (A box's cells, and so the byte offsets of its cells, stay below 2^31.)
        static_assert(2 * kMaxMemoCells < (int64_t(1) << 31));
        if (!smear_walks_in_lanes(cells_, width_, first, dx, dy, n, sum)) {
            for (int32_t k = 0; k < n; ++k) {
                const int32_t i = walk[k];
                smear(t, a[i], b[i], c[i], d[i], mean[i], patterns);
            }
            continue;
        }
        for (int32_t k = 0; k < n; ++k) {
            const int64_t steps = int64_t(std::max(std::abs(dx[k]), std::abs(dy[k]))) + 1;
            // A walk whose lanes met a cell not computed is walked again, computing it.
            const int64_t total =
                sum[k] >= 0 ? sum[k] : walk_values(t, cells_ + first[k], dx[k], dy[k]);
            mean[walk[k]] = int32_t(total / steps);
        }
    }
}

SwirlField swirls_near(const SunTables& t, const ParameterRecord& p, int64_t a0, int64_t b0,
                       int64_t a1, int64_t b1) {
    SwirlField field;
    const int64_t R = t.swirl_radius == 0 ? 1 : t.swirl_radius;
    field.radius = R;
    field.gain = float(t.swirl_strength) / (float(R) * float(R));
    const bool monopoles = p.monopoles != 0, vortices = p.vortices != 0;
    const int32_t count = std::clamp(p.sun_swirl_count, 0, kSwirlCentres);
    for (int32_t i = 0; i < count; ++i) {
        // Some position of the box lies closer than R on each axis.
        const int64_t cx = t.swirl_centres[size_t(i)][0], cy = t.swirl_centres[size_t(i)][1];
        if (a1 > cx - R && a0 < cx + R && b1 > cy - R && b0 < cy + R) {
            const int32_t n = field.count++;
            field.centre_x[n] = int32_t(cx);
            field.centre_y[n] = int32_t(cy);
            // Odd and even swirls push opposite ways. Swirls 0 and 1 of every four push along
            // the offset when monopoles are on, swirls 2 and 3 unless vortices are on.
            field.outward[n] = i & 1;
            field.radial[n] = (i & 2) == 0 ? monopoles : !vortices;
        }
    }
    return field;
}

int32_t TextureMemo::fill(const SunTables& t, int16_t* cell) const {
    const int64_t offset = cell - cells_;
    const int64_t x = offset % width_;
    if (written_) {
        // (A run lies in one stretch: both start at multiples of kSurfaceRun from the left.)
        static_assert(kWrittenStretch % kSurfaceRun == 0);
        std::atomic_ref<uint8_t> written(
            written_[size_t(offset / width_ * stretches_ + x / kWrittenStretch)]);
        if (written.load(std::memory_order_relaxed) == 0) {
            written.store(1, std::memory_order_relaxed);
        }
    }
    const int64_t a = a0_ + x, b = b0_ + offset / width_;
    const int64_t first = x - x % kSurfaceRun;
    const int64_t a0 = a - (x - first);
    if (!runs_ || a0 < INT32_MIN || a0 + kSurfaceRun - 1 > INT32_MAX || b < INT32_MIN ||
        b > INT32_MAX) {
        const int32_t v = sun_texture(t, int32_t(a), int32_t(b));
        std::atomic_ref<int16_t>(*cell).store(int16_t(v + 1), std::memory_order_relaxed);
        return v;
    }
    int32_t values[kSurfaceRun];
    surface_run(t, int32_t(a0), int32_t(b), values);
    int16_t* run = cell - (x - first);
    const int64_t count = std::min<int64_t>(kSurfaceRun, width_ - first);
    for (int64_t i = 0; i < count; ++i) {
        std::atomic_ref<int16_t>(run[i]).store(int16_t(values[i] + 1), std::memory_order_relaxed);
    }
    return values[x - first];
}

void TextureMemo::take_values(const TextureMemo& other) {
    if (cells_ == nullptr || other.cells_ == nullptr) {
        return;
    }
    const int64_t left = std::max(a0_, other.a0_), top = std::max(b0_, other.b0_);
    const int64_t right = std::min(a0_ + width_, other.a0_ + other.width_);
    const int64_t bottom = std::min(b0_ + height_, other.b0_ + other.height_);
    if (left >= right || top >= bottom) {
        return;
    }
    for (int64_t b = top; b < bottom; ++b) {
        const int16_t* from = other.cells_ + (b - other.b0_) * other.width_ + (left - other.a0_);
        const int64_t y = b - b0_, x = left - a0_;
        std::copy(from, from + (right - left), cells_ + y * width_ + x);
        if (written_) {
            std::fill(written_.get() + y * stretches_ + x / kWrittenStretch,
                      written_.get() + y * stretches_ + (right - a0_ - 1) / kWrittenStretch + 1,
                      uint8_t(1));
        }
    }
}

std::unique_ptr<SmearPatterns> TextureMemo::take_patterns() const {
    {
        std::lock_guard lock(patterns_mutex_);
        if (!patterns_.empty()) {
            std::unique_ptr<SmearPatterns> kept = std::move(patterns_.back());
            patterns_.pop_back();
            return kept;
        }
    }
    return std::unique_ptr<SmearPatterns>(new (std::nothrow) SmearPatterns);
}

void TextureMemo::give_back(std::unique_ptr<SmearPatterns> patterns) const {
    if (patterns == nullptr) {
        return;
    }
    std::lock_guard lock(patterns_mutex_);
    try {
        patterns_.push_back(std::move(patterns));
    } catch (const std::bad_alloc&) {
        // No room to keep them: they go.
    }
}

void TextureMemo::release() {
    if (cells_ != nullptr && pages_ != nullptr) {
        for (int64_t y = 0; y < height_; ++y) {
            for (int64_t i = 0; i < stretches_; ++i) {
                if (written_[size_t(y * stretches_ + i)] != 0) {
                    const int64_t x = i * kWrittenStretch;
                    std::fill_n(cells_ + y * width_ + x, std::min(kWrittenStretch, width_ - x),
                                int16_t(0));
                }
            }
        }
        pages_->give_back(cells_, capacity_);
    } else {
        std::free(cells_);
    }
    cells_ = nullptr;
    pages_ = nullptr;
    written_.reset();
    filled_.reset();
    width_ = height_ = 0;
}

bool TextureMemo::cover(int64_t a0, int64_t b0, int64_t a1, int64_t b1, bool runs,
                        MemoPages* pages) {
    release();
    runs_ = runs;
    if (a1 < a0 || b1 < b0) {
        return false;
    }
    // A box too large keeps its middle, where the walks of a tile crowd.
    auto shrink = [](int64_t& lo, int64_t& hi) {
        if (hi - lo + 1 > kMaxMemoSide) {
            lo = lo + (hi - lo) / 2 - kMaxMemoSide / 2;
            hi = lo + kMaxMemoSide - 1;
        }
    };
    shrink(a0, a1);
    shrink(b0, b1);
    const int64_t width = a1 - a0 + 1, height = b1 - b0 + 1;
    const size_t cell_count = size_t(width * height) + 1;
    const size_t bytes = cell_count * sizeof(int16_t);
    if (pages != nullptr) {
        stretches_ = (width + kWrittenStretch - 1) / kWrittenStretch;
        written_.reset(new (std::nothrow) uint8_t[size_t(height * stretches_)]());
        cells_ = written_ ? static_cast<int16_t*>(pages->take(bytes, capacity_)) : nullptr;
        if (cells_ == nullptr) {
            written_.reset();
            return false;
        }
        pages_ = pages;
    } else {
        cells_ = static_cast<int16_t*>(std::calloc(cell_count, sizeof(int16_t)));
        if (cells_ == nullptr) {
            return false;
        }
    }
    if (runs) {
        filled_.reset(new (std::nothrow) std::atomic<uint64_t>[size_t(height)]);
        for (int64_t y = 0; filled_ && y < height; ++y) {
            filled_[size_t(y)].store(kNoSpan, std::memory_order_relaxed);
        }
    }
    a0_ = a0;
    b0_ = b0;
    width_ = width;
    height_ = height;
    return true;
}

void TextureMemo::fill_box(const SunTables& t, int64_t a0, int64_t b0, int64_t a1,
                           int64_t b1) const {
    if (!filled_) {
        return;
    }
    // In runs and rows of the box.
    const int64_t first = std::max<int64_t>(a0 - a0_, 0) / kSurfaceRun;
    const int64_t last = std::min(a1 - a0_, width_ - 1) / kSurfaceRun;
    const int64_t top = std::max<int64_t>(b0 - b0_, 0), bottom = std::min(b1 - b0_, height_ - 1);
    if (a0 > a1 || a1 < a0_ || a0 - a0_ >= width_) {
        return;
    }
    for (int64_t y = top; y <= bottom; ++y) {
        std::atomic<uint64_t>& span = filled_[size_t(y)];
        uint64_t now = span.load(std::memory_order_acquire);
        for (;;) {
            const int64_t lo = int64_t(now >> 32), hi = int64_t(now & 0xFFFFFFFFu);
            if (lo <= first && last <= hi) {
                break;
            }
            // The runs between this box's and the span's become part of the span too, so that
            // it stays one span.
            const int64_t from = lo > hi ? first : std::min(lo, first);
            const int64_t to = lo > hi ? last : std::max(hi, last);
            int16_t* row = cells_ + y * width_;
            for (int64_t r = from; r <= to; ++r) {
                if ((lo > hi || r < lo || r > hi) &&
                    std::atomic_ref<int16_t>(row[r * kSurfaceRun])
                            .load(std::memory_order_relaxed) == 0) {
                    fill(t, row + r * kSurfaceRun);
                }
            }
            // (Another thread may have widened the span meanwhile: then again, with its span.
            // A run another thread is computing may show its first cell before the others; a
            // walk that reads such a cell too early finds it not computed and computes it.)
            if (span.compare_exchange_weak(now, uint64_t(from) << 32 | uint64_t(to),
                                           std::memory_order_release, std::memory_order_acquire)) {
                break;
            }
        }
    }
}

namespace {

// streak_cell splits into a part of x alone and a part of y alone, each a product with the
// scale; a walk along a row or column computes each part once and reuses it.
inline int32_t streak_axis(uint32_t scale, int64_t v) {
    return int32_t(scale * (uint32_t(uint64_t(v)) & 0xFFFFFu)) >> 7;
}

inline int32_t streak_value(const SunTables& t, int32_t d, int32_t e) {
    const int32_t f = (e >> 2) & 0xFFFFE;
    const int32_t g = (d >> 2) & 0xFFFFD;
    const uint32_t i0 = uint32_t((d - f) >> 4) * 39u + uint32_t((e - g) >> 4) * 57u;
    const uint32_t i1 = uint32_t((d + f) >> 4) * 39u + uint32_t((e + g) >> 4) * 57u;
    return (perm(t, int32_t(i0 & kMask)) + perm(t, int32_t(i1 & kMask))) >> 1;
}

} // namespace

int32_t streak_cell(const SunTables& t, int32_t x, int32_t y, int32_t s) {
    const uint32_t scale = uint32_t(s) & 0xFFFFFFu;
    return streak_value(t, streak_axis(scale, x), streak_axis(scale, y));
}

namespace {

// The streak walk of streak_noise, reading cells through `cell(x, y)`.
template <typename Cells>
int32_t streak_walk(Cells&& cell, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int64_t X = std::abs(int64_t(c) - a), Y = std::abs(int64_t(d) - b);
    const int32_t sx = sign(int64_t(c) - a), sy = sign(int64_t(d) - b);
    if (2 * Y < 2 * X) {
        // x-major: each step blends the two rows that straddle the ideal line.
        const int32_t other = d < b ? -1 : 1;
        int64_t r = d < b ? int64_t(b) + 1 : b;
        int64_t v = X * cell(a, d >= b ? int64_t(b) + 1 : b) + X * cell(a, r);
        int64_t total = 2 * X;
        int64_t x = a;
        int64_t tw = X, uw = X, err = 2 * Y - X;
        while (x != c) {
            x += sx;
            const bool stepped = err >= 0;
            if (stepped) {
                r += sy;
            }
            tw = tw - 2 * Y + (stepped ? 2 * X : 0);
            uw = uw + 2 * Y - (stepped ? 2 * X : 0);
            v += cell(x, r) * tw + cell(x, r + other) * uw;
            total += 2 * X;
            err = err + 2 * Y - (stepped ? 2 * X : 0);
        }
        return int32_t(v / total);
    }
    // y-major: the same with the roles of x and y exchanged.
    const int32_t other = c < a ? -1 : 1;
    int64_t o = Y * cell(c >= a ? int64_t(a) + 1 : a, b);
    int64_t rw = Y, tw = Y;
    int64_t u = c < a ? int64_t(a) + 1 : a;
    int64_t err = 2 * X - Y;
    int64_t total = 2 * Y;
    int64_t y = b;
    for (;;) {
        o += cell(u, y) * rw;
        if (y == d) {
            // A segment of no length has no weight: its start cell stands for it.
            return total == 0 ? int32_t(cell(a, b)) : int32_t(o / total);
        }
        const bool stepped = err >= 0;
        if (stepped) {
            u += sx;
        }
        const int64_t n = cell(u + other, y + sy);
        tw = tw + 2 * X - (stepped ? 2 * Y : 0);
        rw = rw - 2 * X + (stepped ? 2 * Y : 0);
        y += sy;
        err = err + 2 * X - (stepped ? 2 * Y : 0);
        total += 2 * Y;
        o += tw * n;
    }
}

} // namespace

int32_t streak_noise(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t s) {
    const uint32_t scale = uint32_t(s) & 0xFFFFFFu;
    return streak_walk(
        [&](int64_t x, int64_t y) {
            return int64_t(streak_value(t, streak_axis(scale, x), streak_axis(scale, y)));
        },
        a, b, c, d);
}

int32_t streak_noise(const SunTables& t, int32_t a, int32_t b, int32_t c, int32_t d,
                     const StreakMemo& memo) {
    // The walk reads cells at most one beyond its ends on either axis: along its major axis it
    // goes from one end to the other, and across it moves from the start's row (or column) to
    // the end's exactly (its error term stays within [2Y − 2X, 2Y), so after X steps it has
    // stepped Y times), reading that row and the one beside it. When the memo holds that box
    // (holds_walk), no cell needs its own test.
    if (memo.holds_walk(a, b, c, d)) {
        return streak_walk([&](int64_t x, int64_t y) { return int64_t(memo.held_cell(x, y)); }, a,
                           b, c, d);
    }
    return streak_walk([&](int64_t x, int64_t y) { return int64_t(memo.cell(t, x, y)); }, a, b, c,
                       d);
}

void streak_noises(const SunTables& t, const StreakMemo* memo, int32_t s, const int32_t* a,
                   const int32_t* b, const int32_t* c, const int32_t* d, int32_t count,
                   int32_t* out) {
    if (memo == nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            out[i] = streak_noise(t, a[i], b[i], c[i], d[i], s);
        }
        return;
    }
    // The walks the memo holds go through the lanes, a batch at a time; the others one by one.
    StreakWalks walks;
    int32_t walk_of[kStreakBatch];
    int32_t sums[kStreakBatch];
    int32_t filled = 0;
    auto run = [&] {
        for (int32_t lane = filled; lane < kStreakBatch; ++lane) {
            walks.length[lane] = walks.across[lane] = walks.start[lane] = walks.unit[lane] = 0;
            walks.major_step[lane] = walks.minor_step[lane] = walks.other[lane] = 0;
            walks.first[lane] = 0;
        }
        streak_sums(memo->cells(), walks, sums);
        for (int32_t lane = 0; lane < filled; ++lane) {
            const int64_t L = walks.length[lane];
            // A segment of no length has no weight: its start cell stands for it.
            out[walk_of[lane]] = L == 0 ? int32_t(memo->cells()[walks.start[lane]])
                                        : int32_t(int64_t(sums[lane]) / (2 * L * (L + 1)));
        }
        filled = 0;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (!memo->describe(a[i], b[i], c[i], d[i], walks, filled)) {
            out[i] = streak_noise(t, a[i], b[i], c[i], d[i], *memo);
            continue;
        }
        walk_of[filled++] = i;
        if (filled == kStreakBatch) {
            run();
        }
    }
    if (filled > 0) {
        run();
    }
}

bool StreakMemo::describe(int32_t a, int32_t b, int32_t c, int32_t d, StreakWalks& walks,
                          int32_t lane) const {
    if (!holds_walk(a, b, c, d)) {
        return false;
    }
    const int64_t X = std::abs(int64_t(c) - a), Y = std::abs(int64_t(d) - b);
    const int64_t sx = sign(int64_t(c) - a), sy = sign(int64_t(d) - b);
    const bool x_major = Y < X;
    const int64_t length = x_major ? X : Y;
    if (length > kStreakLaneLength) {
        return false;
    }
    // In the walk's axes: x-major walks go along rows and blend each cell with the one below
    // (above, for walks that go up), y-major walks go down columns and blend across.
    const int64_t start = (int64_t(b) - y0_) * width_ + (int64_t(a) - x0_);
    const int64_t unit = x_major ? width_ : 1;
    const bool back = x_major ? d < b : c < a;
    walks.length[lane] = int32_t(length);
    walks.across[lane] = int32_t(x_major ? Y : X);
    walks.start[lane] = int32_t(start);
    walks.unit[lane] = int32_t(unit);
    walks.major_step[lane] = int32_t(x_major ? sx : sy * width_);
    walks.minor_step[lane] = int32_t(x_major ? sy * width_ : sx);
    walks.other[lane] = int32_t(back ? -unit : unit);
    walks.first[lane] = int32_t(back ? unit : 0);
    return true;
}

bool StreakMemo::cover(const SunTables& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                       int32_t s) {
    cells_.reset();
    width_ = height_ = 0;
    scale_ = uint32_t(s) & 0xFFFFFFu;
    if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kMaxMemoCells) {
        return false;
    }
    const size_t count = size_t((x1 - x0 + 1) * (y1 - y0 + 1));
    try {
        // Every cell is written below, so none is cleared first. (The spare bytes after the
        // cells let the lanes read each cell as four bytes.)
        cells_ = std::make_unique_for_overwrite<uint8_t[]>(count + 3);
        columns_.resize(size_t(x1 - x0 + 1));
    } catch (const std::bad_alloc&) {
        cells_.reset();
        return false;
    }
    std::fill_n(cells_.get() + count, 3, uint8_t(0));
    x0_ = x0;
    y0_ = y0;
    width_ = x1 - x0 + 1;
    height_ = y1 - y0 + 1;
    for (int64_t x = 0; x < width_; ++x) {
        columns_[size_t(x)] = streak_axis(scale_, x0 + x);
    }
    for (int64_t y = 0; y < height_; ++y) {
        const int32_t e = streak_axis(scale_, y0 + y);
        uint8_t* row = cells_.get() + y * width_;
        for (int64_t x = 0; x < width_; ++x) {
            row[x] = uint8_t(streak_value(t, columns_[size_t(x)], e));
        }
    }
    return true;
}

int32_t StreakMemo::direct(const SunTables& t, int64_t x, int64_t y) const {
    return streak_value(t, streak_axis(scale_, x), streak_axis(scale_, y));
}

int32_t flare_detail_scale(const SunTables& t, const ParameterRecord& p) {
    const double exponent = 4 - (p.flare_detail * 5.0 / 100 + 1);
    return trunc_i32(std::pow(2.0, exponent) * t.minside * 256);
}

} // namespace lumenfold
