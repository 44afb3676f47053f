/*
 * Builds the keys that decide whether kept texture values are still valid, and readies the cache
 * for each render. prepare either keeps the entries and their generation, starts a new generation
 * over them, or replaces them with zeroed entries for a new area. It must run before a render
 * reads or keeps entries.
 */
#include "render/texture_cache.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace lumenfold {

SurfaceKey surface_key(const SunTables& t) {
    SurfaceKey key;
    key.noise_perm = t.noise_perm;
    key.fade_curve = t.fade_curve;
    key.detail_octaves = t.detail_octaves;
    return key;
}

TextureKey texture_key(const SunTables& t, const ParameterRecord& p) {
    TextureKey key;
    key.surface = surface_key(t);
    key.swirl_centres = t.swirl_centres;
    key.smear_step = t.smear_step;
    key.swirl_radius = t.swirl_radius;
    key.swirl_strength = t.swirl_strength;
    key.monopoles = p.monopoles;
    key.vortices = p.vortices;
    key.sun_swirl_count = p.sun_swirl_count;
    return key;
}

bool TextureCache::prepare(const TextureKey& key, const PixelRect& area) {
    const bool same_area = area == area_ && !entries_.empty();
    // Same area, same key and a generation already started: every kept entry stays valid, so the
    // generation is left as it is.
    if (same_area && generation_ != 0 && key == key_) {
        return true;
    }
    if (!same_area || generation_ == UINT32_MAX) {
        // Entries for another area, or generations used up: fresh entries, none valid.
        const size_t count = size_t(std::max(area.width(), 0)) * size_t(std::max(area.height(), 0));
        try {
            entries_.assign(count, Entry{0, 0, 0, 0});
        } catch (const std::bad_alloc&) {
            entries_.clear();
            generation_ = 0;
            return false;
        }
        area_ = area;
        generation_ = 0;
    }
    // Generations start at 1, so zeroed entries (generation 0) never match. A new key on the same
    // area makes every older entry stale without touching it.
    ++generation_;
    key_ = key;
    return true;
}

} // namespace lumenfold
