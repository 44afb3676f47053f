#pragma once

// The disc's texture values of a preview, kept from one render to the next. While a slider
// that does not change the surface is dragged (a colour, the halo, the flares, the spikes, the
// brightness), each render's disc pixels read the texture at the same positions through the
// same function: the values are taken from the last render instead of being walked again.
//
// A pixel's value is taken only when everything its value depends on is the same: the noise
// and swirl tables and the settings that shape the surface (compared whole, see TextureKey),
// and the pixel's own texture position (compared per pixel). The values are then exactly what
// computing them again would give.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pixel_rect.h"
#include "render/sun_tables.h"
#include "settings/parameter_record.h"

namespace lumenfold {

// What sun_texture reads besides the position: the noise, its fade curve and the octaves of
// detail. Texture memos made under the same key hold the same value at the same position.
struct SurfaceKey {
    std::array<int32_t, kNoiseSize> noise_perm{};
    std::array<int32_t, kFadeSize> fade_curve{};
    int32_t detail_octaves = 0;

    bool operator==(const SurfaceKey&) const = default;
};
SurfaceKey surface_key(const SunTables& t);

// Everything sun_textures_at reads besides the positions: the surface, the tables of the smear
// and the swirls, and the settings that choose and count the swirls.
struct TextureKey {
    SurfaceKey surface;
    std::array<std::array<int16_t, 2>, kSwirlCentres> swirl_centres{};
    int32_t smear_step = 0, swirl_radius = 0, swirl_strength = 0;
    int32_t monopoles = 0, vortices = 0, sun_swirl_count = 0;

    bool operator==(const TextureKey&) const = default;
};
TextureKey texture_key(const SunTables& t, const ParameterRecord& p);

class TextureCache {
public:
    struct Entry {
        int32_t u, v;        // the texture position the value is for
        int32_t value;       // sun_textures_at at (u, v)
        uint32_t generation; // the key's generation it was kept under; 0: none
    };

    // Prepares for a render over `area` (render coordinates): keeps what the last render left
    // when its key and area were the same, else forgets everything. False when there is no
    // memory for the area; the cache is then not to be used.
    bool prepare(const TextureKey& key, const PixelRect& area);

    // The entry of pixel (x, y) of the area, and whether it holds the value at (u, v).
    Entry& entry(int32_t x, int32_t y) {
        return entries_[size_t(y - area_.top) * size_t(area_.width()) + size_t(x - area_.left)];
    }
    bool holds(const Entry& e, int32_t u, int32_t v) const {
        return e.generation == generation_ && e.u == u && e.v == v;
    }
    void keep(Entry& e, int32_t u, int32_t v, int32_t value) const {
        e = {u, v, value, generation_};
    }

private:
    std::vector<Entry> entries_;
    PixelRect area_{};
    TextureKey key_;
    // Each new key starts a generation: the entries of the ones before are no longer valid,
    // without going through them all.
    uint32_t generation_ = 0;
};

} // namespace lumenfold
