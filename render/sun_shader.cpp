#include "render/sun_shader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/saturating.h"
#include "render/spike_run.h"
#include "render/sun_texture.h"

namespace lumenfold {

namespace {

int64_t at_least_one(int64_t v) {
    return v == 0 ? 1 : v;
}

// Centres and windows far outside any image are held where the pixel arithmetic stays inside
// 64 bits; every real centre and window lies well within.
constexpr int64_t kCentreLimit = int64_t(1) << 30;
// How far beyond a tile's own texture positions its memo reaches. Pushes are usually far
// smaller than the bound the swirls allow; positions beyond are computed directly.
constexpr int64_t kMemoMargin = 256;
// Light sums are held within ±2^50 before the spill, so its arithmetic cannot overflow; no
// setting inside its range comes near.
constexpr int64_t kLightLimit = int64_t(1) << 50;
// Rows are shaded in chunks of at most this many pixels.
constexpr int32_t kShadeChunk = 256;

// Diamond angle of (dx, dy) in 16384ths of a turn.
int64_t diamond_angle(int64_t dx, int64_t dy) {
    const int64_t X = 4 * dx, Y = 4 * dy;
    if (X == 0 && Y == 0) {
        return 0;
    }
    const int64_t t = 4096 * Y / (std::abs(X) + std::abs(Y));
    if (dx >= 0) {
        return dy >= 0 ? t : t + 16384;
    }
    return 8192 - t;
}

// Division rounding down and up, for either sign.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// A spike that lights pixels of the current row: its distance from the axis is at most 300,
// and its distance along the axis short enough for some light, exactly for the columns lo .. hi.
struct SpikeSpan {
    int64_t lo, hi;
    int32_t index;
};

// The columns x of left .. right − 1 where |A − x × a| <= limit, as lo .. hi (empty when
// lo > hi).
void columns_within(int64_t A, int64_t a, int64_t limit, int64_t left, int64_t right, int64_t& lo,
                    int64_t& hi) {
    if (a == 0) {
        lo = left;
        hi = std::abs(A) <= limit ? right - 1 : left - 1;
    } else if (a > 0) {
        lo = std::max(ceil_div(A - limit, a), left);
        hi = std::min(floor_div(A + limit, a), right - 1);
    } else {
        lo = std::max(ceil_div(A + limit, a), left);
        hi = std::min(floor_div(A - limit, a), right - 1);
    }
}

// A spike adds light where its fall-off (32640 − |along|) >> 7 is positive: |along| <= 32512.
constexpr int64_t kSpikeReach = 32640 - 128;

// Of the spikes listed in `spikes`, those that light some pixel of row dy between the columns
// left .. right − 1. Along a row the distance across an axis |dx × across_y + dy × across_x|
// is |A − x × ay| with A = cx × ay + dy × ax, and the distance along it |B − x × along_x| with
// B = cx × along_x − dy × along_y, so the columns follow from two divisions per spike.
int32_t spikes_on_row(const SunTables& t, const ShadeConstants& k, const int32_t* spikes,
                      int32_t spike_count, int64_t dy, int64_t left, int64_t right,
                      SpikeSpan* spans) {
    int32_t count = 0;
    for (int32_t i = 0; i < spike_count; ++i) {
        const int32_t s = spikes[i];
        const int64_t ay = t.spike_axes[1][size_t(s)];
        const int64_t ax = t.spike_axes[0][size_t(s)];
        int64_t lo, hi;
        columns_within(k.cx * ay + dy * ax, ay, 300, left, right, lo, hi);
        if (lo > hi) {
            continue;
        }
        const int64_t lx = t.spike_axes[2][size_t(s)];
        const int64_t ly = t.spike_axes[3][size_t(s)];
        int64_t along_lo, along_hi;
        columns_within(k.cx * lx - dy * ly, lx, kSpikeReach, left, right, along_lo, along_hi);
        lo = std::max(lo, along_lo);
        hi = std::min(hi, along_hi);
        if (lo <= hi) {
            spans[count++] = {lo, hi, s};
        }
    }
    return count;
}

// The spikes whose axis passes within 300 of some pixel of `rect`, into `spikes`; their count.
// The signed distance from an axis is linear in the pixel's position, so over the rectangle it
// lies between its values at the corners.
int32_t spikes_near(const SunTables& t, const ShadeConstants& k, const PixelRect& rect,
                    int32_t* spikes) {
    int32_t count = 0;
    const int64_t xs[2] = {k.cx - rect.left, k.cx - (rect.right - 1)};
    const int64_t ys[2] = {k.cy - rect.top, k.cy - (rect.bottom - 1)};
    for (int32_t s = 0; s < k.spike_n; ++s) {
        const int64_t ax = t.spike_axes[0][size_t(s)], ay = t.spike_axes[1][size_t(s)];
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t dx : xs) {
            for (int64_t dy : ys) {
                const int64_t across = dx * ay + dy * ax;
                lo = std::min(lo, across);
                hi = std::max(hi, across);
            }
        }
        if (lo <= 300 && hi >= -300) {
            spikes[count++] = s;
        }
    }
    return count;
}

// The distance of the tile's pixel nearest the sun's centre, in quarter pixels.
double nearest_distance(const ShadeConstants& k, const PixelRect& rect) {
    const double nx = double(std::clamp<int64_t>(k.cx, rect.left, rect.right - 1) - k.cx);
    const double ny = double(std::clamp<int64_t>(k.cy, rect.top, rect.bottom - 1) - k.cy);
    return std::sqrt((nx * nx + ny * ny) * 16);
}

// The texture positions the disc pixels of `rect` can reach: their own positions (a0..a1 ×
// b0..b1), and those widened by the largest push the swirls can give (the memo's box,
// left..right × top..bottom). False when the rectangle has no textured disc pixel or the
// swirls are off (each pixel then reads the texture once).
struct DiscBox {
    double a0, b0, a1, b1;
    int64_t left, top, right, bottom;
};
bool disc_box(const SunTables& t, const ParameterRecord& p, const ShadeConstants& k,
              const PixelRect& rect, DiscBox& out) {
    if (p.sun_type == int32_t(SunType::flat) || p.sun_type == int32_t(SunType::eclipse) ||
        (p.monopoles == 0 && p.vortices == 0)) {
        return false;
    }
    // The pixel of the rectangle nearest the centre must lie inside the rim.
    if (nearest_distance(k, rect) >= double(k.rim_outer)) {
        return false;
    }
    int32_t m_min = 0, m_max = 0;
    for (int32_t i = 0; i <= t.sphere_size; ++i) {
        m_min = std::min(m_min, int32_t(t.sphere_table[size_t(i)]));
        m_max = std::max(m_max, int32_t(t.sphere_table[size_t(i)]));
    }
    // A pixel's texture position is trunc((x − cx) × 16 × m / 1024) with m from the sphere
    // table: it lies between 0 and the offset times the largest factor of either sign. The
    // float products are within a millionth of the exact ones, and the positions are held
    // within 32 bits.
    auto box = [&](int64_t from, int64_t to, double& lo, double& hi) {
        const double f = 16.0 / 1024.0;
        lo = std::min({0.0, double(from) * m_max * f, double(from) * m_min * f,
                       double(to) * m_max * f, double(to) * m_min * f});
        hi = std::max({0.0, double(from) * m_max * f, double(from) * m_min * f,
                       double(to) * m_max * f, double(to) * m_min * f});
        const double slack = 2 + std::max(std::abs(lo), std::abs(hi)) * 1e-6;
        lo = std::max(lo - slack, double(INT32_MIN));
        hi = std::min(hi + slack, double(INT32_MAX));
    };
    box(rect.left - k.cx, rect.right - 1 - k.cx, out.a0, out.a1);
    box(rect.top - k.cy, rect.bottom - 1 - k.cy, out.b0, out.b1);
    const double count = std::clamp(p.sun_swirl_count, 0, kSwirlCentres);
    const double margin =
        std::min(count * (std::abs(double(t.swirl_strength)) + 1) + 2, double(kMemoMargin));
    out.left = int64_t(out.a0 - margin);
    out.top = int64_t(out.b0 - margin);
    out.right = int64_t(out.a1 + margin);
    out.bottom = int64_t(out.b1 + margin);
    return true;
}

// Whether the pixels of `rect` read texture positions close together: fewer than 9 positions
// from one pixel to the next, on average over the rectangle's positions. Then a memo's cells
// are computed a run of a row at a time (see TextureMemo::fill); where they lie farther apart
// (a disc small in the image, a preview far reduced) the walks of neighbouring pixels read rows
// far apart, and most of a run would go unread. (Measured on the default sun: its tiles at
// 6000 × 4000 read 3 to 8 positions a pixel and gain by runs, at 1920 × 1080 10 to 12 and lose.)
bool dense_positions(const DiscBox& box, const PixelRect& rect) {
    constexpr double kDense = 9;
    return box.a1 - box.a0 < kDense * std::max(rect.width(), 1) &&
           box.b1 - box.b0 < kDense * std::max(rect.height(), 1);
}

// Prepares the memo and the swirls for the disc pixels of `rect`: `shared` when it holds every
// position they can reach, else `own`, covered for them. The swirls are those that can push
// one of their own positions. nullptr when the tile needs no memo (see disc_box) or none could
// be made.
const TextureMemo* cover_disc(const SunTables& t, const ParameterRecord& p, const ShadeConstants& k,
                              const PixelRect& rect, const TextureMemo* shared, TextureMemo& own,
                              MemoPages* pages, SwirlField& swirls) {
    DiscBox box;
    if (!disc_box(t, p, k, rect, box)) {
        return nullptr;
    }
    swirls = swirls_near(t, p, int64_t(std::floor(box.a0)), int64_t(std::floor(box.b0)),
                         int64_t(std::ceil(box.a1)), int64_t(std::ceil(box.b1)));
    if (shared != nullptr && shared->holds(box.left, box.top, box.right, box.bottom)) {
        return shared;
    }
    return own.cover(box.left, box.top, box.right, box.bottom, dense_positions(box, rect), pages)
               ? &own
               : nullptr;
}

// Where the disc pixel (x, y) at distance F reads the texture: its offset from the centre
// scaled by the sphere table, so that the surface curves away toward the rim.
struct TexturePosition {
    int32_t u, v;
};
TexturePosition texture_position(const SunTables& t, const ShadeConstants& k, int64_t F, int64_t x,
                                 int64_t y) {
    const int64_t r = std::min<int64_t>(t.sphere_size, F / 4);
    const float m = float(t.sphere_table[size_t(r)]);
    return {trunc_i32(float(x - k.cx) * 16 * m * 0.0009765625f),
            trunc_i32(float(y - k.cy) * 16 * m * 0.0009765625f)};
}

// Computes `memo` for the flare ring's pixels of `rect`: the streak cells their segments can
// reach, 30 pixels toward the centre plus the rows beside the line. False when no pixel of the
// tile lies in the ring or no flare can light it.
bool cover_ring(const SunTables& t, const ShadeConstants& k, const PixelRect& rect,
                StreakMemo& memo) {
    if (k.flare_n <= 0 || (k.flare_window >> 1) <= 0) {
        return false;
    }
    // Farthest pixel of the tile, in quarter pixels from the centre.
    const double fx = double(std::max(std::abs(rect.left - k.cx), std::abs(rect.right - 1 - k.cx)));
    const double fy = double(std::max(std::abs(rect.top - k.cy), std::abs(rect.bottom - 1 - k.cy)));
    const double nearest = nearest_distance(k, rect);
    const double farthest = std::sqrt((fx * fx + fy * fy) * 16);
    if (nearest >= double(k.flare_outer) + 1 || farthest + 1 < double(k.flare_inner)) {
        return false;
    }
    // Only the tile's pixels within the ring's outer radius walk the streaks (F < flare_outer
    // holds those less than flare_outer / 4 pixels from the centre on each axis).
    const int64_t ring = k.flare_outer / 4 + 2;
    const int64_t left = std::max<int64_t>(rect.left, k.cx - ring);
    const int64_t right = std::min<int64_t>(rect.right - 1, k.cx + ring);
    const int64_t top = std::max<int64_t>(rect.top, k.cy - ring);
    const int64_t bottom = std::min<int64_t>(rect.bottom - 1, k.cy + ring);
    if (left > right || top > bottom) {
        return false;
    }
    constexpr int64_t kReach = 32;
    return memo.cover(t, left - k.cx - kReach, top - k.cy - kReach, right - k.cx + kReach,
                      bottom - k.cy + kReach, int32_t(k.streak_scale));
}

// The distance of the pixel dx, dy from the centre in quarter pixels, truncated (and held
// to kFarthest). It grows with |dx| and with |dy|.
constexpr int64_t kFarthest = int64_t(1) << 40;
inline int64_t quarter_distance(int64_t dx, int64_t dy) {
    const double squared = double(dx) * double(dx) + double(dy) * double(dy);
    return std::min<int64_t>(int64_t(std::sqrt(squared * 16)), kFarthest);
}

// 7. Master brightness. (The rim's light is used on the rim alone.) Where no light fell, none
// is made: scaled, spilled and cut, nothing stays nothing.
void apply_master(const ShadeConstants& k, int64_t master, int64_t (&c)[3]) {
    if ((c[0] | c[1] | c[2]) != 0 || k.channel_max < 0) {
        for (int i = 0; i < 3; ++i) {
            const int64_t v = mul_sat(master, c[i]);
            c[i] = std::clamp(k.depth8 ? v / 3225 : v / 25, -kLightLimit, kLightLimit);
        }
        // 8. Hot spill (only channels over the maximum spill), then the maximum.
        if (c[0] > k.channel_max || c[1] > k.channel_max || c[2] > k.channel_max) {
            spill_light(c, k.channel_max, true);
        }
        for (int64_t& v : c) {
            v = std::min(v, k.channel_max);
        }
    }
}

int32_t ramp_at(const Ramp& ramp, int64_t v) {
    return ramp_lookup(ramp, int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

} // namespace

RadialLight radial_light(const SunTables& t, const ShadeConstants& k, int64_t F) {
    RadialLight r{};
    const int64_t rs = std::max(t.geometry.render_scale, 1);
    // The spike colour: the spectrum cycles along the spike.
    {
        const int64_t J = std::max<int64_t>(mul_sat(rs * k.hue_rate, F) / 50, 0);
        const int64_t i0 = std::min<int64_t>(J >> 2, kDiffractionSize - 1);
        const int64_t i1 = std::min<int64_t>(i0 + 1, kDiffractionSize - 1);
        const int64_t f = J & 3;
        for (int i = 0; i < 3; ++i) {
            const auto& ramp = t.diffraction_ramp[size_t(i)];
            r.spike[i] = int32_t(f * ramp[size_t(i1)] + (3 - f) * ramp[size_t(i0)]);
        }
    }
    // The halo: from the sun's edge out to its radius.
    if (F >= k.sun_r4 && F < k.halo_outer) {
        const int64_t v = std::max<int64_t>(((k.halo_outer - F) << 15) / k.halo_span, 0);
        for (int i = 0; i < 3; ++i) {
            r.halo[i] = ramp_at(t.halo_ramp[size_t(i)], v) >> 7;
        }
    }
    // The bow: a ring of spectral colour.
    if (F >= k.bow_inner && F < k.bow_outer) {
        const int64_t J = (F - k.bow_inner) * 800 / k.bow_span;
        const int64_t i0 = std::clamp<int64_t>(J >> 2, 0, kBowRampSize - 1);
        const int64_t i1 = std::min<int64_t>(i0 + 1, kBowRampSize - 1);
        const int64_t f = J & 3;
        for (int i = 0; i < 3; ++i) {
            const auto& ramp = t.bow_ramp[size_t(i)];
            r.bow[i] = int32_t(((f * ramp[size_t(i1)] + (3 - f) * ramp[size_t(i0)]) * 129) >> 1);
        }
    }
    return r;
}

void prepare_shading_tables(SunTables& t, const ParameterRecord& p) {
    const ShadeConstants k = shade_constants(t, p);
    // The flares' falloff a × a / h for every distance a into the half window h.
    const int64_t h = k.flare_window >> 1;
    t.flare_falloff.clear();
    if (h > 0 && h < kFlareFalloffLimit) {
        try {
            t.flare_falloff.resize(size_t(h + 1));
        } catch (const std::bad_alloc&) {
            t.flare_falloff.clear();
        }
        for (int64_t a = 0; a < int64_t(t.flare_falloff.size()); ++a) {
            t.flare_falloff[size_t(a)] = a * a / h;
        }
    }

    const int64_t rs = std::max(t.geometry.render_scale, 1);
    // The spike colour stops changing where its index reaches the last ramp entry:
    // J = rs × hue_rate × F / 50 ≥ 4 × (kDiffractionSize − 1).
    const int64_t rate = rs * k.hue_rate;
    constexpr int64_t kLastIndex = 4 * (kDiffractionSize - 1) * 50;
    const int64_t spike_settled = rate <= 0 ? 0 : (kLastIndex + rate - 1) / rate;
    t.radial_settled = std::max({k.halo_outer, k.bow_outer, spike_settled});
    t.radial.clear();
    try {
        t.radial.resize(size_t(std::min(t.radial_settled + 1, kRadialTableLimit)));
    } catch (const std::bad_alloc&) {
        t.radial.clear();
    }
    for (size_t F = 0; F < t.radial.size(); ++F) {
        t.radial[F] = radial_light(t, k, int64_t(F));
    }
    t.ring_light.clear();
    try {
        t.ring_light.resize(t.radial.size());
    } catch (const std::bad_alloc&) {
        t.ring_light.clear();
    }
    for (size_t F = 0; F < t.ring_light.size(); ++F) {
        int64_t c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = int64_t(t.radial[F].halo[i]) + t.radial[F].bow[i];
        }
        apply_master(k, p.master_brightness, c);
        std::copy_n(c, 3, t.ring_light[F].begin());
    }
    t.ring_light_master = p.master_brightness;
    t.ring_light_max = k.channel_max;
    t.ring_light_depth8 = k.depth8;
}

void spill_light(int64_t (&c)[3], int64_t m, bool cascade) {
    int over = 0;
    int64_t excess = 0;
    for (int i = 0; i < 3; ++i) {
        if (c[i] > m) {
            over |= 1 << i;
            excess += 3 * (c[i] - m);
        }
    }
    const int64_t q = (excess * 60) >> 8;
    const int64_t h = q >> 1;
    // One channel over: the other two take half each, then pass on their own excess.
    auto one_over = [&](int a, int b) {
        c[a] += h;
        c[b] += h;
        if (cascade) {
            if (c[a] > m) {
                c[b] += c[a] - m;
            }
            if (c[b] > m) {
                c[a] += c[b] - m;
            }
        }
    };
    switch (over) {
    case 1:
        one_over(1, 2);
        break;
    case 2:
        one_over(0, 2);
        break;
    case 4:
        one_over(0, 1);
        break;
    case 3:
        c[2] += q;
        break;
    case 5:
        c[1] += q;
        break;
    case 6:
        c[0] += q;
        break;
    default:
        break;
    }
}

ShadeConstants shade_constants(const SunTables& t, const ParameterRecord& p) {
    const SunGeometry& g = t.geometry;
    const int64_t rs = std::max(g.render_scale, 1);
    const int32_t W = g.width, H = g.height;
    const int64_t sun = slider_pixels(p.sun_radius, W, H);
    ShadeConstants k{};
    k.sun_r4 = std::max<int64_t>(sun * 4 / rs, 0);
    k.halo_outer = at_least_one((slider_pixels(p.halo_radius, W, H) + sun) * 4 / rs);
    k.halo_span = at_least_one(k.halo_outer - k.sun_r4);
    k.bow_inner = at_least_one(slider_pixels(p.bow_radius, W, H) * int64_t(4) / rs);
    k.bow_span = at_least_one(slider_pixels(p.bow_width, W, H) * int64_t(4) / rs * 2);
    k.bow_outer = at_least_one(k.bow_inner + k.bow_span);
    k.flare_span = at_least_one(slider_pixels(p.flare_radius, W, H) * int64_t(4) / rs);
    k.flare_outer = at_least_one(k.sun_r4 + k.flare_span);
    k.flare_inner = at_least_one(k.sun_r4);
    k.rim_outer = at_least_one(k.sun_r4 + 4);
    k.limb_start = at_least_one(k.rim_outer * 8 / 10);
    k.spike_n = std::clamp(p.spike_count, 0, kSpikeAxes - 1);
    k.flare_n = std::clamp(p.flare_count, 0, kFlareAngles - 1);
    k.flare_window = flare_window(p.flare_width);
    k.flare_gain = int64_t(p.flare_brightness) * 256 / 100;
    k.streak_scale = int64_t(flare_detail_scale(t, p)) * rs;
    k.hue_rate = 100 - int64_t(p.spike_detail);

    const int64_t zoom = std::max(g.zoom, 1);
    k.cx = std::clamp<int64_t>(mul_sat(int64_t(t.center_px_x) - g.pan_x, zoom) / rs, -kCentreLimit,
                               kCentreLimit);
    k.cy = std::clamp<int64_t>(mul_sat(int64_t(t.center_px_y) - g.pan_y, zoom) / rs, -kCentreLimit,
                               kCentreLimit);

    switch (g.depth) {
    case LightDepth::depth8:
        k.channel_max = 255;
        k.sample_scale = 1.0f / 255.0f;
        k.alpha = 255.0f;
        k.depth8 = true;
        break;
    case LightDepth::depth16:
        k.channel_max = 32768;
        k.sample_scale = 1.0f / 32768.0f;
        k.alpha = 32768.0f;
        break;
    case LightDepth::float32:
        // Float images take the 16-bit scale, so that 1.0 is white as at the other depths;
        // the larger maximum leaves headroom up to about 2.0 for high dynamic range.
        k.channel_max = 65535;
        k.sample_scale = 1.0f / 32768.0f;
        k.alpha = 1.0f;
        break;
    }
    return k;
}

namespace {

// The box of texture positions a memo shared by the whole of `area` covers (see disc_box), and
// whether its cells are computed in runs. False when the area needs no memo or its box would be
// larger than a memo may be (it would be cut down to its middle, and hold less than the area
// needs).
bool area_memo_box(const SunTables& t, const ParameterRecord& p, const PixelRect& area,
                   DiscBox& box, bool& runs) {
    if (area.empty() || !disc_box(t, p, shade_constants(t, p), area, box) ||
        box.right - box.left + 1 > kMaxMemoSide || box.bottom - box.top + 1 > kMaxMemoSide) {
        return false;
    }
    runs = dense_positions(box, area);
    return true;
}

} // namespace

bool cover_disc_area(const SunTables& t, const ParameterRecord& p, const PixelRect& area,
                     TextureMemo& memo, MemoPages* pages) {
    DiscBox box;
    bool runs;
    return area_memo_box(t, p, area, box, runs) &&
           memo.cover(box.left, box.top, box.right, box.bottom, runs, pages);
}

const TextureMemo* KeptTextureMemo::cover(const SunTables& t, const ParameterRecord& p,
                                          const PixelRect& area, MemoPages* pages) {
    DiscBox box;
    bool runs;
    if (!area_memo_box(t, p, area, box, runs)) {
        return nullptr;
    }
    const SurfaceKey key = surface_key(t);
    const bool same_surface = keyed_ && key == key_;
    TextureMemo& memo = memos_[current_];
    if (same_surface && memo.runs() == runs &&
        memo.holds(box.left, box.top, box.right, box.bottom)) {
        return &memo;
    }
    // A box a little larger than the area needs, so that a disc that grows or moves a little
    // (a slider of its size, a pan) stays inside.
    auto widen = [](int64_t& lo, int64_t& hi) {
        const int64_t slack = std::min((hi - lo + 1) / 8, (kMaxMemoSide - (hi - lo + 1)) / 2);
        lo -= slack;
        hi += slack;
    };
    widen(box.left, box.right);
    widen(box.top, box.bottom);
    TextureMemo& next = memos_[1 - current_];
    if (!next.cover(box.left, box.top, box.right, box.bottom, runs, pages)) {
        return nullptr;
    }
    if (same_surface) {
        next.take_values(memo);
    }
    memo.clear();
    current_ = 1 - current_;
    key_ = key;
    keyed_ = true;
    return &next;
}

void shade_tile(const SunTables& t, const ParameterRecord& p, const PixelRect& rect,
                JobBuffer& buffer, const TextureMemo* shared_memo, MemoPages* pages,
                TextureCache* cache, const RowBreak& between_rows) {
    // (An empty rectangle has no nearest pixel for the coverage tests below.)
    if (buffer.empty() || rect.empty()) {
        return;
    }
    const ShadeConstants k = shade_constants(t, p);
    const int64_t master = p.master_brightness;
    const auto& across_x = t.spike_axes[0];
    const auto& across_y = t.spike_axes[1];
    const auto& along_x = t.spike_axes[2];
    const auto& along_y = t.spike_axes[3];

    TextureMemo own_memo;
    SwirlField swirls;
    const TextureMemo* memo = cover_disc(t, p, k, rect, shared_memo, own_memo, pages, swirls);
    // The smear walks' kept cell offsets, from those that walked the memo before.
    struct BorrowedPatterns {
        const TextureMemo* memo;
        std::unique_ptr<SmearPatterns> patterns;
        ~BorrowedPatterns() {
            if (memo != nullptr) {
                memo->give_back(std::move(patterns));
            }
        }
    } smear_patterns{memo, memo != nullptr ? memo->take_patterns() : nullptr};
    StreakMemo streaks;
    const bool streaks_ready = cover_ring(t, k, rect, streaks);
    SpikeSpan spans[kSpikeAxes];
    int32_t near_spikes[kSpikeAxes];
    const int32_t near_count = spikes_near(t, k, rect, near_spikes);
    int64_t distance[kShadeChunk];
    // (Each spike adds at most kMaxSpikeLight to a pixel.)
    static_assert(int64_t(kSpikeAxes) * kMaxSpikeLight <= INT32_MAX);
    int32_t spike_sum[kShadeChunk];
    // The disc's texture positions, their pixels and values.
    int32_t texture_u[kShadeChunk], texture_v[kShadeChunk], texture_x[kShadeChunk];
    int32_t texture_value[kShadeChunk], texture[kShadeChunk];
    // The flares: each pixel's light level, and the pixels whose streak noise is walked (their
    // place in the chunk, the walk's ends, its noise and where their windows' falloffs start in
    // flare_q).
    int64_t flare_level[kShadeChunk];
    int32_t walk_pixel[kShadeChunk], walk_a[kShadeChunk], walk_b[kShadeChunk];
    int32_t walk_c[kShadeChunk], walk_d[kShadeChunk], walk_noise[kShadeChunk];
    size_t walk_q[kShadeChunk + 1];
    std::vector<int64_t> flare_q;
    flare_q.reserve(size_t(kShadeChunk) * 4);
    const int64_t flare_half = k.flare_window >> 1;
    const int64_t window_span = flare_half * k.flare_span;
    const int64_t flare_bar = 41 * window_span;
    const int64_t falloff_size = int64_t(t.flare_falloff.size());
    const int64_t flare_none[3] = {ramp_at(t.flare_ramp[0], 0), ramp_at(t.flare_ramp[1], 0),
                                   ramp_at(t.flare_ramp[2], 0)};
    // The ring light was worked out with these settings' master brightness, or not used.
    const bool rings_kept = t.ring_light_master == master && t.ring_light_max == k.channel_max &&
                            t.ring_light_depth8 == k.depth8;
    // The textured disc's pixels closer to the centre than plain_disc_end are lit by the disc
    // alone, unscaled by the limb: no rim (sun_r4), no limb (past limb_start), no flare ring
    // (flare_inner) and no bow (bow_inner) reaches them, and the halo starts at the disc's
    // edge; their texture value was worked out in step 2. Spikes do not cross the solid disc.
    // Their light is kept by texture value (0..255).
    constexpr int32_t kPlainDiscValues = 256;
    const int64_t plain_disc_end =
        memo && p.sun_type != int32_t(SunType::flat) && p.sun_type != int32_t(SunType::eclipse)
            ? std::min({k.sun_r4, k.rim_outer, k.limb_start + 1, k.flare_inner, k.bow_inner})
            : 0;
    int64_t plain_light[kPlainDiscValues][3];
    uint8_t plain_known[kPlainDiscValues] = {};
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const int64_t dy = k.cy - y;
        // (Spikes are not drawn over the solid disc: a row that lies in it has none. The
        // distance along a row is largest at one of its ends.)
        const bool solid_row = quarter_distance(k.cx - rect.left, dy) < k.sun_r4 &&
                               quarter_distance(k.cx - (int64_t(rect.right) - 1), dy) < k.sun_r4;
        const int32_t span_count = solid_row ? 0
                                             : spikes_on_row(t, k, near_spikes, near_count, dy,
                                                             rect.left, rect.right, spans);
        // The row is shaded in chunks: first the distances and the spikes of the whole chunk,
        // each spike along the columns it reaches, then the rest pixel by pixel.
        for (int32_t x0 = rect.left; x0 < rect.right; x0 += kShadeChunk) {
            const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x0) + kShadeChunk, rect.right));
            // 1. Geometry: the distance in quarter pixels. The distance grows with the column's
            // distance from the centre's, so the solid disc's columns are one run, first_solid
            // up to last_solid (none when first_solid > last_solid).
            int64_t first_solid = x1, last_solid = int64_t(x0) - 1;
            for (int32_t x = x0; x < x1; ++x) {
                const int64_t F = quarter_distance(k.cx - x, dy);
                distance[x - x0] = F;
                if (F < k.sun_r4) {
                    first_solid = std::min<int64_t>(first_solid, x);
                    last_solid = x;
                }
            }
            // 2. The disc's texture, for all its pixels of the chunk at once (see
            // sun_textures_at), but for those whose value the cache holds.
            if (memo) {
                int32_t count = 0;
                for (int32_t x = x0; x < x1; ++x) {
                    const int64_t F = distance[x - x0];
                    if (F < k.rim_outer && buffer.cell(x, y) != nullptr) {
                        const TexturePosition at = texture_position(t, k, F, x, y);
                        if (cache != nullptr) {
                            const TextureCache::Entry& kept = cache->entry(x, y);
                            if (cache->holds(kept, at.u, at.v)) {
                                texture[x - x0] = kept.value;
                                continue;
                            }
                        }
                        texture_u[count] = at.u;
                        texture_v[count] = at.v;
                        texture_x[count++] = x - x0;
                    }
                }
                sun_textures_at(t, p, texture_u, texture_v, count, *memo, swirls, texture_value,
                                smear_patterns.patterns.get());
                for (int32_t i = 0; i < count; ++i) {
                    texture[texture_x[i]] = texture_value[i];
                    if (cache != nullptr) {
                        cache->keep(cache->entry(x0 + texture_x[i], y), texture_u[i], texture_v[i],
                                    texture_value[i]);
                    }
                }
            }
            // 3. Spikes: lines through the centre, visible on both sides. (Their light is a sum
            // of whole numbers: the order it is added in is free.) They are not drawn over the
            // solid disc, so its columns are left out of their spans.
            std::fill_n(spike_sum, x1 - x0, 0);
            auto add_spike = [&](size_t s, int64_t lo, int64_t hi) {
                // The distances across and along the spike, signed, change by a constant from
                // one column to the next.
                if (lo <= hi) {
                    const SpikeRun run{(k.cx - lo) * across_y[s] + dy * across_x[s], across_y[s],
                                       (k.cx - lo) * along_x[s] - dy * along_y[s], along_x[s]};
                    spike_run(run, t.spike_profile.data(), int32_t(hi - lo + 1),
                              spike_sum + (lo - x0));
                }
            };
            for (int32_t i = 0; i < span_count; ++i) {
                const size_t s = size_t(spans[i].index);
                const int64_t lo = std::max<int64_t>(spans[i].lo, x0);
                const int64_t hi = std::min<int64_t>(spans[i].hi, x1 - 1);
                if (first_solid > last_solid) {
                    add_spike(s, lo, hi);
                } else {
                    add_spike(s, lo, std::min(hi, first_solid - 1));
                    add_spike(s, std::max(lo, last_solid + 1), hi);
                }
            }
            // 5. Flares: angular windows of streak noise in a ring around the disc. The streak
            // noise n (0..255) is averaged over a radial segment 30 pixels long, pointing at the
            // centre. Each flare whose window holds the pixel's angle adds 2 × v − 80 where
            // v = (a × a / h) × (flare_outer − F) × n / (h × flare_span) is 41 or more, a being
            // the angle's distance into the window (folded at its middle). The walk for n is
            // made only when some flare could pass that bar even with n at 255: otherwise T
            // stays 0 whatever n is, and so does the light. The chunk's walks are made together.
            int32_t walks = 0;
            flare_q.clear();
            for (int32_t x = x0; x < x1; ++x) {
                const int64_t F = distance[x - x0];
                flare_level[x - x0] = 0;
                if (F < k.flare_inner || F >= k.flare_outer || buffer.cell(x, y) == nullptr) {
                    continue;
                }
                const int64_t dx = k.cx - x;
                const int64_t angle = diamond_angle(dx, dy);
                const int64_t h = flare_half;
                const FlareSet held =
                    h > 0 && !t.flare_cover.empty() ? t.flare_cover[size_t(angle)] : FlareSet{};
                const size_t first = flare_q.size();
                int64_t q_max = -1;
                for (int word = 0; word < 2; ++word) {
                    for (uint64_t bits = held.bits[word]; bits != 0; bits &= bits - 1) {
                        const int32_t f = word * 64 + std::countr_zero(bits);
                        int64_t a = angle - t.flare_angles[size_t(f)];
                        if (a < 0) {
                            a += 16384;
                        }
                        if (a > h) {
                            a = 2 * h - a;
                        }
                        const int64_t q =
                            a >= 0 && a < falloff_size ? t.flare_falloff[size_t(a)] : a * a / h;
                        flare_q.push_back(q);
                        q_max = std::max(q_max, q);
                    }
                }
                if (flare_q.size() > first &&
                    mul_sat(mul_sat(q_max, k.flare_outer - F), int64_t(255)) >= flare_bar) {
                    walk_pixel[walks] = x - x0;
                    walk_q[walks] = first;
                    walk_a[walks] = int32_t(-dx);
                    walk_b[walks] = int32_t(-dy);
                    walk_c[walks] = int32_t(-dx + 120 * dx / F);
                    walk_d[walks] = int32_t(-dy + 120 * dy / F);
                    ++walks;
                } else {
                    flare_q.resize(first);
                }
            }
            walk_q[walks] = flare_q.size();
            streak_noises(t, streaks_ready ? &streaks : nullptr, int32_t(k.streak_scale), walk_a,
                          walk_b, walk_c, walk_d, walks, walk_noise);
            for (int32_t j = 0; j < walks; ++j) {
                const int64_t n = walk_noise[j];
                const int64_t reach = (k.flare_outer - distance[walk_pixel[j]]) * n;
                int64_t T = 0;
                for (size_t i = walk_q[j]; i < walk_q[j + 1]; ++i) {
                    const int64_t top = flare_q[i] * reach;
                    if (top >= flare_bar) {
                        T += 2 * (top / window_span) - 80;
                    }
                }
                const int64_t nt = (n * T) >> 8;
                flare_level[walk_pixel[j]] =
                    nt < 0 ? 0 : std::min<int64_t>(nt * k.flare_gain / 2, 32768);
            }
            for (int32_t x = x0; x < x1; ++x) {
                JobCell* cell = buffer.cell(x, y);
                if (cell == nullptr) {
                    continue;
                }
                const int64_t F = distance[x - x0];
                int64_t c[3] = {0, 0, 0};
                // (No spike is drawn over the solid disc: step 3 left its columns out.)
                const int64_t S = spike_sum[x - x0];
                int32_t openness = 4;
                // A pixel of the solid disc inside its limb that nothing else lights: its light
                // depends on its texture value alone, worked out once per value in a tile.
                if (F < plain_disc_end && S == 0 &&
                    uint32_t(texture[x - x0]) < uint32_t(kPlainDiscValues)) {
                    const int32_t tex = texture[x - x0];
                    if (plain_known[tex] == 0) {
                        int64_t light[3];
                        for (int i = 0; i < 3; ++i) {
                            light[i] = ramp_at(t.sun_ramp[size_t(i)], int64_t(tex) * 129);
                        }
                        apply_master(k, master, light);
                        std::copy_n(light, 3, plain_light[tex]);
                        plain_known[tex] = 1;
                    }
                    std::copy_n(plain_light[tex], 3, c);
                    openness = 0;
                } else if (const int64_t ring = std::min(F, t.radial_settled);
                           rings_kept && S == 0 && F >= k.rim_outer &&
                           (F < k.flare_inner || F >= k.flare_outer) &&
                           ring < int64_t(t.ring_light.size())) {
                    // Lit by the halo and the bow alone: the light kept for its distance.
                    std::copy_n(t.ring_light[size_t(ring)].begin(), 3, c);
                } else {
                    // 4. Spike colour, halo and bow: the light that depends on the distance alone.
                    const bool in_rings = F < k.halo_outer || F < k.bow_outer;
                    if (S != 0 || in_rings) {
                        const RadialLight radial = radial_light_at(t, k, F);
                        for (int i = 0; i < 3; ++i) {
                            c[i] += (int64_t(radial.spike[i]) * S) >> 3;
                        }
                        if (in_rings) {
                            for (int i = 0; i < 3; ++i) {
                                c[i] += int64_t(radial.halo[i]) + radial.bow[i];
                            }
                        }
                    }
                    // 5. Flares (their light level worked out above; most of the ring has none).
                    if (F >= k.flare_inner && F < k.flare_outer) {
                        const int64_t level = flare_level[x - x0];
                        for (int i = 0; i < 3; ++i) {
                            c[i] += level == 0 ? flare_none[i]
                                               : ramp_at(t.flare_ramp[size_t(i)], level);
                        }
                    }
                    // 6. Disc: normal, flat or eclipse, with a one-pixel anti-aliased rim.
                    int64_t rim[3] = {0, 0, 0};
                    const bool on_rim = F < k.rim_outer && F >= k.sun_r4;
                    if (F < k.rim_outer) {
                        int64_t disc[3] = {0, 0, 0};
                        if (p.sun_type == int32_t(SunType::flat)) {
                            for (int i = 0; i < 3; ++i) {
                                const int64_t v = t.sun_ramp[size_t(i)][kRampSize - 1];
                                disc[i] = v < 255 ? (v << 7 | v >> 1) : 32768;
                            }
                        } else if (p.sun_type != int32_t(SunType::eclipse)) {
                            int32_t tex;
                            if (memo) {
                                tex = texture[x - x0];
                            } else {
                                const TexturePosition at = texture_position(t, k, F, x, y);
                                tex = sun_texture_at(t, p, at.u, at.v);
                            }
                            int64_t O = int64_t(tex) * 129;
                            if (F > k.limb_start) {
                                O = (k.rim_outer - F) * O /
                                    at_least_one(k.rim_outer - k.limb_start);
                            }
                            for (int i = 0; i < 3; ++i) {
                                disc[i] = ramp_at(t.sun_ramp[size_t(i)], O);
                            }
                        }
                        if (F < k.sun_r4) {
                            for (int i = 0; i < 3; ++i) {
                                c[i] += disc[i];
                            }
                            openness = 0;
                        } else {
                            for (int i = 0; i < 3; ++i) {
                                rim[i] = mul_sat(disc[i], master) / 25;
                            }
                            openness = int32_t(F - k.sun_r4);
                        }
                    }
                    apply_master(k, master, c);
                    // 9. Rim: the disc blends with what lies behind it over one pixel.
                    if (on_rim) {
                        for (int i = 0; i < 3; ++i) {
                            rim[i] = std::clamp(k.depth8 ? rim[i] / 129 : rim[i], -kLightLimit,
                                                kLightLimit);
                        }
                        spill_light(rim, k.channel_max, false);
                        for (int i = 0; i < 3; ++i) {
                            rim[i] = std::min(rim[i], k.channel_max);
                            c[i] = (c[i] * openness + rim[i] * (4 - openness)) / 4;
                        }
                    }
                }
                // 10. The sample.
                cell->colour[0] = float(c[0]) * k.sample_scale;
                cell->colour[1] = float(c[1]) * k.sample_scale;
                cell->colour[2] = float(c[2]) * k.sample_scale;
                cell->colour[3] = k.alpha;
                cell->aux[0] = 0;
                cell->aux[1] = 0;
                cell->aux[kDiscOpennessWord] = openness;
                cell->aux[3] = 0;
                cell->spare = 0;
            }
        }
        between_rows();
    }
}

} // namespace lumenfold
