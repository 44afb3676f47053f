#pragma once

// The light of the sun at every pixel of a tile: spikes, halo, flares, bow and disc, summed in
// integer arithmetic, scaled by the master brightness, with over-bright channels spilling into
// the others. Runs on the worker threads; reads only the settings and the prepared tables.

#include <cstdint>

#include "render/render_pool.h"
#include "render/sun_tables.h"
#include "render/sun_texture.h"
#include "render/texture_cache.h"
#include "settings/parameter_record.h"

namespace lumenfold {

// The constants every pixel of a render shares, in quarter pixels of the rendered image.
struct ShadeConstants {
    int64_t sun_r4, halo_outer, halo_span, bow_inner, bow_span, bow_outer;
    int64_t flare_span, flare_outer, flare_inner, rim_outer, limb_start;
    int32_t spike_n, flare_n;
    int64_t flare_window, flare_gain, streak_scale, hue_rate;
    int64_t cx, cy; // the sun's centre in render coordinates
    int64_t channel_max;
    float sample_scale; // integer light to the working float form
    float alpha;
    bool depth8;
};

ShadeConstants shade_constants(const SunTables& t, const ParameterRecord& p);

// The radial light at distance F, computed.
RadialLight radial_light(const SunTables& t, const ShadeConstants& k, int64_t F);

// Fills the tables of per-pixel values that depend on one number alone (t.radial with
// t.radial_settled, t.flare_falloff) from the settings; the rest of `t` must be prepared.
void prepare_shading_tables(SunTables& t, const ParameterRecord& p);

// The radial light at distance F (0 or more): from the table where it holds F, else computed.
inline RadialLight radial_light_at(const SunTables& t, const ShadeConstants& k, int64_t F) {
    const int64_t i = F < t.radial_settled ? F : t.radial_settled;
    if (i < int64_t(t.radial.size())) {
        return t.radial[size_t(i)];
    }
    return radial_light(t, k, i);
}

// Lends the excess of channels above `max` to the others, so that very bright light turns
// toward white rather than toward the overflowing channel. With `cascade` an overflow caused by
// the lending is passed on once more (the light); without it only the first lending happens
// (the rim). Channels are not clamped here.
void spill_light(int64_t (&channels)[3], int64_t max, bool cascade);

// The auxiliary word that holds how far a pixel lies outside the solid disc, in quarters.
constexpr int kDiscOpennessWord = 2;

// Shades the pixels of `rect` (render coordinates) into `buffer`: one sample per pixel and the
// disc openness in its auxiliary group; every word of each cell is written. Pixels outside the
// buffer are skipped.
// `shared_memo`, when given, holds texture values for the whole render (see cover_disc_area) and
// serves every tile whose disc positions it holds; the others make their own, with cells from
// `pages` when given. `cache`, when given, is prepared for the render's area and its texture
// key: the disc pixels whose value it holds take it from there, and the others leave theirs.
// `between_rows` is called after each row.
void shade_tile(const SunTables& t, const ParameterRecord& p, const PixelRect& rect,
                JobBuffer& buffer, const TextureMemo* shared_memo = nullptr,
                MemoPages* pages = nullptr, TextureCache* cache = nullptr,
                const RowBreak& between_rows = {});

// Covers `memo` for every disc position the pixels of `area` can reach, so that the tiles and
// bands of a render share the texture values they compute (bands of one tile reach far into
// each other's positions). False when the area needs no memo or its box would be larger than
// a memo may be.
bool cover_disc_area(const SunTables& t, const ParameterRecord& p, const PixelRect& area,
                     TextureMemo& memo, MemoPages* pages = nullptr);

// A memo of texture values kept from one render to the next, as a dialog's previews keep it.
// The surface's values depend on its noise and detail alone (see SurfaceKey), not on the swirls
// and the smear that walk it, nor on the disc's size and place: while such a slider moves, a
// render finds the values the renders before it computed, and only its walks are new.
class KeptTextureMemo {
public:
    // The memo for a render over `area`: what cover_disc_area covers, holding every value
    // the last renders computed there when the surface is the same. nullptr when the area
    // needs no memo or none could be made.
    const TextureMemo* cover(const SunTables& t, const ParameterRecord& p, const PixelRect& area,
                             MemoPages* pages);

private:
    // The memo in use, and the one the next box is covered in (its values then taken from the
    // first).
    TextureMemo memos_[2];
    int32_t current_ = 0;
    SurfaceKey key_;
    bool keyed_ = false; // key_ holds the surface of memos_[current_]
};

} // namespace lumenfold
