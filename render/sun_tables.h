#pragma once

// The lookup tables and derived values of one sun render, built from the settings by
// prepare_sun before any pixel is shaded. While tiles are shaded they are read-only and shared
// by every worker thread.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/saturating.h"
#include "settings/parameter_record.h"

namespace lumenfold {

constexpr int32_t kNoiseSize = 2048; // every noise index is masked with kNoiseSize - 1
constexpr int32_t kRampSize = 256;
constexpr int32_t kSpikeProfileSize = 301;
constexpr int32_t kSpectralPoints = 81; // 380 nm to 780 nm in 5 nm steps
constexpr int32_t kBowSpectrumSize = 93;
constexpr int32_t kDiffractionSize = 600;
constexpr int32_t kBowRampSize = 201;
constexpr int32_t kFlareAngles = 101;
constexpr int32_t kAngleSteps = 16384; // a turn, in the flares' angle unit

// A set of flares by index, 0..kFlareAngles − 1.
struct FlareSet {
    uint64_t bits[2] = {0, 0};
};
constexpr int32_t kSpikeAxes = 256;
constexpr int32_t kFadeSize = 512;
constexpr int32_t kSwirlCentres = 100;

struct Chromaticity {
    double x, y;
};

// The fixed table the noise tables are drawn from: 2048 values in 0..2047.
extern const std::array<uint16_t, kNoiseSize> kNoiseSource;
// The CIE 1931 2° chromaticity of the spectral locus, 380 nm to 780 nm in 5 nm steps.
extern const std::array<Chromaticity, kSpectralPoints> kSpectralLocus;

// How the light is scaled for the image it is drawn into.
enum class LightDepth : uint8_t { depth8, depth16, float32 };

// What a render needs besides the settings.
struct SunGeometry {
    int32_t width = 0; // of the filter area, in image pixels
    int32_t height = 0;
    int32_t render_scale = 1; // 1 for the final render, the preview's reduction otherwise
    int32_t pan_x = 0;        // the preview's pan offsets, image pixels
    int32_t pan_y = 0;
    int32_t zoom = 1; // an offscreen picture's enlargement over the filter area
    LightDepth depth = LightDepth::depth8;
};

// A colour ramp: entries 0..255, then entry 255 repeated up to index 512, so that the
// interpolating lookup (which reads entries i and i + 1 for i up to 511) needs no bounds tests.
constexpr int32_t kPaddedRampSize = 513;
using Ramp = std::array<int32_t, kPaddedRampSize>;

// Repeats entry 255 of a ramp over its padding.
void pad_ramp(Ramp& ramp);

// The light of the elements that depend on the distance from the centre alone, at one distance
// (quarter pixels): the halo's and the bow's light per channel, and the weights of the spike
// colour per channel (the spikes' strength scales them).
struct RadialLight {
    int32_t halo[3];
    int32_t bow[3];
    int32_t spike[3];
};

// Radial light tables hold at most this many distances; farther ones are computed directly.
constexpr int64_t kRadialTableLimit = int64_t(1) << 18;
constexpr int64_t kFlareFalloffLimit = int64_t(1) << 16;

// The fade curve's entry i (0 ≤ i < kFadeSize): smoothstep over 0..512, s²(3 − 2s) × 512 with
// s = i / 512, truncated. Worked out in whole numbers: i²(1536 − 2i) / 2^18, which the table's
// double-precision product gives exactly too (every step of it is exact in a double).
constexpr int32_t fade_at(int32_t i) {
    return i * i * (1536 - 2 * i) >> 18;
}

struct SunTables {
    SunGeometry geometry;
    double minside = 1e-6; // the smaller side in thousands of pixels

    // Noise.
    std::array<int32_t, kNoiseSize> noise_perm{};
    std::array<int32_t, kNoiseSize> noise_index{};
    std::array<float, kNoiseSize> noise_value{};
    std::array<int32_t, kFadeSize> fade_curve{}; // fade_at(i), i < kFadeSize

    // Colour ramps, one per channel (red, green, blue).
    std::array<Ramp, 3> halo_ramp{};
    std::array<Ramp, 3> flare_ramp{};
    std::array<Ramp, 3> sun_ramp{};
    std::array<int32_t, kSpikeProfileSize> spike_profile{}; // 0 .. 65535
    std::array<std::array<int32_t, kBowSpectrumSize>, 3> diffraction_spectrum{};
    std::array<std::array<int32_t, kBowSpectrumSize>, 3> bow_spectrum{};
    std::array<std::array<uint16_t, kDiffractionSize>, 3> diffraction_ramp{};
    std::array<std::array<uint16_t, kBowRampSize>, 3> bow_ramp{};

    // Directions.
    int32_t flare_dir_deg = 0; // from flare_x, flare_y: steers the spikes
    float flare_dir_len = 0;
    int32_t spike_dir_deg = 0; // from spike_x, spike_y: steers the flares
    float spike_dir_len = 0;
    std::array<int16_t, kFlareAngles> flare_angles{}; // may start below 0
    // For every angle 0..16383, the flares (of the first flare_count) whose window holds it,
    // one bit each; empty when no flare can shine.
    std::vector<FlareSet> flare_cover;
    // Per spike: across-x, across-y, along-x, along-y.
    std::array<std::array<int32_t, kSpikeAxes>, 4> spike_axes{};

    // The disc and its surface.
    int32_t center_px_x = 0;
    int32_t center_px_y = 0;
    int32_t sphere_capacity = 0;
    int32_t sphere_size = 1;
    std::vector<int16_t> sphere_table; // sphere_size + 1 entries used
    double detail_z = 0;
    int32_t smear_step = 1;
    int32_t swirl_radius = 0;
    int32_t swirl_strength = 0;
    int32_t detail_octaves = 0;
    std::array<std::array<int16_t, 2>, kSwirlCentres> swirl_centres{};

    // The radial light at distances 0 .. radial.size() − 1. From radial_settled on it no longer
    // changes: beyond the halo and the bow, with the spike colour at its last entry. Empty when
    // it could not be allocated (every distance is then computed directly).
    std::vector<RadialLight> radial;
    int64_t radial_settled = 0;
    // The light of a pixel the halo and the bow alone light (no spike, flare or disc), at the
    // distances of `radial`, once master brightness, spill and cut are applied with the three
    // values below (a render whose settings give others works it out pixel by pixel).
    std::vector<std::array<int64_t, 3>> ring_light;
    int64_t ring_light_master = 0, ring_light_max = 0;
    bool ring_light_depth8 = false;
    // The flares' falloff a × a / h at a = 0 .. h (h: half the flare window). Empty when the
    // window is empty or wider than kFlareFalloffLimit (computed directly then).
    std::vector<int64_t> flare_falloff;
};

// The angular width of one flare window, in 16384ths of a turn: flare_width × 4096 / 100,
// held where the pixel arithmetic stays inside 64 bits.
constexpr int64_t kFlareWindowLimit = int64_t(1) << 20;
constexpr int64_t flare_window(int32_t flare_width) {
    const int64_t w = int64_t(flare_width) * 4096 / 100;
    return w < -kFlareWindowLimit  ? -kFlareWindowLimit
           : w > kFlareWindowLimit ? kFlareWindowLimit
                                   : w;
}

// Whole pixels of a 0..100 radius setting: (v × v / 10) / 1000 × the smaller image side,
// growing with the square of the setting; at least 1.
int32_t slider_pixels(int32_t value, int32_t width, int32_t height);

// The interpolating lookup into a 256-entry ramp at intensity v (0..32768, 128 per entry):
// 128 times the interpolated entry.
int32_t ramp_lookup(const Ramp& table, int32_t v);

// Builds every table from the settings and the geometry. Returns 0, or -128 when the sphere
// table cannot be allocated (the render must not proceed).
int16_t prepare_sun(const ParameterRecord& params, const SunGeometry& geometry, SunTables& tables);

// The two pad directions: degrees (0..359) and length of a direction pad (x, y).
struct PadDirection {
    int32_t degrees;
    float length;
};
PadDirection pad_direction(float x, float y);

} // namespace lumenfold
