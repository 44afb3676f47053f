// Turning the settings into the sun's lookup tables, in the order the steps depend on.

#include <algorithm>
#include <cmath>
#include <new>

#include "render/sun_prepare_steps.h"
#include "render/sun_shader.h"

namespace lumenfold {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// A value kept to 16 bits as the tables store it (the upper bits are dropped).
int16_t wrap16(int64_t v) {
    return int16_t(uint16_t(uint64_t(v)));
}

int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void build_noise(int32_t random_seed, SunTables& t) {
    const int32_t seed = random_seed & 0xFFFF;
    for (int32_t i = 0; i < kNoiseSize; ++i) {
        t.noise_perm[size_t(i)] = kNoiseSource[size_t(i)] & 255;
    }
    // Only the value moved to position k survives an exchange; position i is reset at once.
    for (int32_t i = 0; i < kNoiseSize; ++i) {
        const int32_t k = kNoiseSource[size_t((seed + i) & (kNoiseSize - 1))];
        std::swap(t.noise_perm[size_t(i)], t.noise_perm[size_t(k)]);
        t.noise_perm[size_t(i)] = kNoiseSource[size_t(i)] & 255;
        t.noise_index[size_t(i)] = kNoiseSource[size_t(i)];
    }
    for (int32_t i = 0; i < kNoiseSize; ++i) {
        t.noise_value[size_t(i)] = float(t.noise_perm[size_t(i)] * 0.003921568627451);
    }
}

// The exponent of a gamma setting: e + 1 above 0, 1 / (1 − e) below.
float gamma_exponent(float e) {
    return e >= 0 ? e + 1 : 1 / (1 - e);
}

void build_halo_ramps(const ParameterRecord& p, SunTables& t) {
    const float e = float((50 - int64_t(p.halo_brightness)) * 8) / 50.0f;
    const float g = gamma_exponent(e);
    const int64_t red = p.halo_red >> 8, green = p.halo_green >> 8, blue = p.halo_blue >> 8;
    for (int64_t i = 0; i < kRampSize; ++i) {
        const double w = std::pow(float(i * 0.00390625), g);
        t.halo_ramp[0][size_t(i)] = trunc_i32(double((i * red) >> 1) * w);
        t.halo_ramp[1][size_t(i)] = trunc_i32(double(((i * i / 256) * green) >> 1) * w);
        t.halo_ramp[2][size_t(i)] = trunc_i32(double(((i * i * i / 65536) * blue) >> 1) * w);
    }
}

void build_spike_profile(const ParameterRecord& p, SunTables& t) {
    const float g = gamma_exponent(float((int64_t(p.spike_gamma) - 25) * 2) / 50.0f);
    // (i / 300)^g × 300, evaluated as i^g × 300 / 300^g so that the linear profile (g = 1)
    // comes out exactly linear instead of one short where i / 300 rounds down.
    const double full = std::pow(300.0, double(g));
    for (int32_t i = 0; i < kSpikeProfileSize; ++i) {
        const double v = std::isfinite(full) ? std::pow(double(i), double(g)) * 300 / full
                                             : std::pow(i / 300.0, double(g)) * 300;
        t.spike_profile[size_t(i)] = int32_t(uint16_t(trunc_i32(v)));
    }
}

void build_flare_ramps(const ParameterRecord& p, SunTables& t) {
    const int32_t red = p.flare_red >> 8, green = p.flare_green >> 8, blue = p.flare_blue >> 8;
    for (int32_t i = 0; i < kRampSize; ++i) {
        const int32_t q = i * i / 256;
        t.flare_ramp[0][size_t(i)] = (i * red) >> 6;
        t.flare_ramp[1][size_t(i)] = (green * (i + q)) >> 7;
        t.flare_ramp[2][size_t(i)] = (q * blue) >> 6;
    }
}

// Cold suns hold back red in their darker parts, hot suns blue; 50 keeps all three linear.
void build_sun_ramps(const ParameterRecord& p, SunTables& t) {
    const int64_t c = std::clamp<int64_t>(p.sun_cold_hot, -1000000, 1000000);
    const int64_t sr = p.sun_red >> 7, sg = p.sun_green >> 7, sb = p.sun_blue >> 7;
    for (int64_t i = 0; i < kRampSize; ++i) {
        const int64_t cube = (i * i * i) >> 16;
        const int64_t sq = (i * i) >> 8;
        int64_t red, blue;
        if (c < 50) {
            const int64_t w = 50 - c;
            red = ((cube * w + (50 - w) * i) / 50 * sr) / 256;
        } else {
            red = (i * sr) >> 8;
        }
        const int64_t a = c > 50 ? c - 50 : 50 - c;
        const int64_t green = (((50 - a) * i + sq * a) / 50 * sg) / 256;
        if (c <= 50) {
            blue = (i * sb) >> 8;
        } else {
            const int64_t w = c - 50;
            blue = ((cube * w + (50 - w) * i) / 50 * sb) / 256;
        }
        t.sun_ramp[0][size_t(i)] = saturate(red);
        t.sun_ramp[1][size_t(i)] = saturate(green);
        t.sun_ramp[2][size_t(i)] = saturate(blue);
    }
}

// Flare windows in 16384ths of a turn, steered by the spike pad and jittered by the noise.
void build_flare_angles(const ParameterRecord& p, SunTables& t) {
    const int64_t c = std::max<int64_t>(int64_t(p.flare_width) * 4096 / 100, 2);
    const double j = std::clamp(1.0 - 1.1 * double(t.spike_dir_len), 0.0, 1.0);
    const int64_t start = int64_t(t.spike_dir_deg) * 16384 / 360 - c / 2;
    for (int32_t k = 0; k < kFlareAngles; ++k) {
        double a = double(start);
        if (a < 0) {
            a += 16384;
        }
        if (k % 2 == 1) {
            a += 8192;
            if (a > 16384) {
                a -= 16384;
            }
        }
        const int32_t v = t.noise_perm[size_t((2 * k) & (kNoiseSize - 1))];
        const int32_t n = ((v << 8 | v) & 8191) - 4096;
        t.flare_angles[size_t(k)] = int16_t(trunc_i32(a + n * j));
    }
}

// Which flares hold each angle. A flare's window is the open interval (N, N + M) of angles;
// an angle a is held when a or a + 16384 lies in it, so each flare marks at most two runs.
void build_flare_cover(const ParameterRecord& p, SunTables& t) {
    const int64_t M = flare_window(p.flare_width);
    const int32_t count = std::clamp(p.flare_count, 0, kFlareAngles - 1);
    if (count == 0 || (M >> 1) <= 0) {
        t.flare_cover.clear();
        return;
    }
    t.flare_cover.assign(size_t(kAngleSteps), FlareSet{});
    for (int32_t f = 0; f < count; ++f) {
        const int64_t N = t.flare_angles[size_t(f)];
        for (const int64_t shift : {int64_t(0), int64_t(kAngleSteps)}) {
            const int64_t first = std::max<int64_t>(N + 1 - shift, 0);
            const int64_t last = std::min<int64_t>(N + M - 1 - shift, kAngleSteps - 1);
            for (int64_t a = first; a <= last; ++a) {
                t.flare_cover[size_t(a)].bits[f >> 6] |= uint64_t(1) << (f & 63);
            }
        }
    }
}

// Spike axes: a direction per spike, steered by the flare pad, and its width and length
// factors in the quarter-pixel units of the shader.
void build_spike_axes(const ParameterRecord& p, SunTables& t) {
    const double len = double(t.flare_dir_len);
    const double j = std::clamp(1.0 - 1.1 * std::max(0.0, (len - 0.25) / 0.75), 0.0, 1.0);
    const double theta0 = trunc_i32(t.flare_dir_deg * 512.0 / 360.0) * 0.003067931700874575;
    const int64_t scale = t.geometry.render_scale;
    const double width_div = t.minside * (double(p.spike_width) + 1);
    const double length_div = t.minside * (double(p.spike_radius) + 1);
    int32_t cursor = 200;
    for (int32_t k = 0; k < kSpikeAxes; ++k) {
        const int32_t v = t.noise_perm[size_t(cursor & (kNoiseSize - 1))];
        const int32_t n = ((v << 8 | v) & 1023) - 512;
        cursor += 2;
        double theta = theta0 + n * j * 3.1415926 / 1024.01;
        for (int pass = 0; pass < 2; ++pass) {
            if (theta < 0) {
                theta += 6.283185307;
            }
            if (theta > 6.283185307) {
                theta -= 6.283185307;
            }
        }
        const int64_t ax = trunc_i32(std::sin(theta - 1.5707963267948966) * 255);
        const int64_t ay = trunc_i32(std::cos(theta - 1.5707963267948966) * 255);

        const int64_t m = t.noise_perm[size_t(cursor & (kNoiseSize - 1))] & 63;
        const int64_t width = 93 - m * m / 63;
        cursor += 2;
        // A zero divisor (a setting of -1) gives the narrowest or shortest spike there can be;
        // factors are held within ±2^29 so that the shader's products stay inside 64 bits.
        auto factor = [](int64_t numerator, double divisor) {
            const double v = divisor != 0 ? double(numerator) / divisor : double(numerator) * 1e30;
            return std::clamp(trunc_i32(v), -(1 << 29), 1 << 29);
        };
        t.spike_axes[0][size_t(k)] = factor(ax * scale * width * 4 / 100, width_div);
        t.spike_axes[1][size_t(k)] = factor(ay * scale * width * 4 / 100, width_div);

        const int64_t u = (t.noise_perm[size_t(cursor & (kNoiseSize - 1))] & 127) + 30;
        cursor += 1;
        t.spike_axes[2][size_t(k)] = factor(ax * scale * u * 30 / 128, length_div);
        t.spike_axes[3][size_t(k)] = factor(ay * scale * u * 30 / 128, length_div);
    }
}

} // namespace

int32_t slider_pixels(int32_t value, int32_t width, int32_t height) {
    const int64_t v = value;
    const float square = float(v * v / 10);
    const float pixels = square / 1000.0f * float(std::min(width, height));
    return std::max(trunc_i32(pixels), 1);
}

void pad_ramp(Ramp& ramp) {
    std::fill(ramp.begin() + kRampSize, ramp.end(), ramp[kRampSize - 1]);
}

int32_t ramp_lookup(const Ramp& table, int32_t v) {
    if (v < 0) {
        v = 0;
    }
    // Entries i and i + 1, both limited to 255: the padding holds entry 255 beyond it.
    const int32_t i = int32_t((int64_t(v) + 1) >> 7) & 511;
    const int64_t f = v & 127;
    const int64_t result = (128 - f) * table[size_t(i)] + f * table[size_t(i) + 1];
    return result < 0 ? 0 : saturate(result);
}

PadDirection pad_direction(float x, float y) {
    const int32_t qx = trunc_i32(x * 33.0f);
    const int32_t qy = trunc_i32(y * 33.0f);
    int32_t a = 0;
    if (qy != 0) {
        double d = std::atan(-double(qx) / double(qy)) * kDegreesPerRadian;
        if (qy > 0) {
            d += 180;
        }
        a = trunc_i32(d);
        if (a < 0) {
            a += 360;
        }
    } else if (qx < 0) {
        a = 270;
    } else if (qx > 0) {
        a = 90;
    }
    const float length = std::sqrt(x * x + y * y);
    return {(a + 270) % 360, std::isnan(length) ? 0.0f : length};
}

int16_t prepare_sun(const ParameterRecord& p, const SunGeometry& g, SunTables& t) {
    t.geometry = g;
    t.geometry.render_scale = std::max(g.render_scale, 1);
    t.geometry.zoom = std::max(g.zoom, 1);
    const int32_t W = std::max(g.width, 0), H = std::max(g.height, 0);
    const int32_t rs = t.geometry.render_scale;
    t.minside = std::max(std::min(W, H) * 0.001, 1e-6);

    // 1. Working area: the sphere table grows with the image and never shrinks.
    t.sphere_capacity = int32_t(std::min<int64_t>(int64_t(W) + 4, INT32_MAX));
    if (t.sphere_table.size() < size_t(t.sphere_capacity)) {
        try {
            t.sphere_table.assign(size_t(t.sphere_capacity), 0);
        } catch (const std::bad_alloc&) {
            return -128;
        }
    }

    build_spectra(p, t);           // 2
    build_diffraction_ramps(p, t); //   (the spike colours)
    build_noise(p.random_seed, t); // 3
    build_halo_ramps(p, t);        // 4
    build_spike_profile(p, t);     // 5
    build_flare_ramps(p, t);       // 6
    build_sun_ramps(p, t);         // 7
    build_bow_ramps(p, t);         // 8
    for (auto* ramps : {&t.halo_ramp, &t.flare_ramp, &t.sun_ramp}) {
        for (Ramp& ramp : *ramps) {
            pad_ramp(ramp);
        }
    }

    // 9. Pad directions: the spike pad steers the flares, the flare pad the spikes.
    const PadDirection spike_pad = pad_direction(p.spike_x, p.spike_y);
    const PadDirection flare_pad = pad_direction(p.flare_x, p.flare_y);
    t.spike_dir_deg = spike_pad.degrees;
    t.spike_dir_len = spike_pad.length;
    t.flare_dir_deg = flare_pad.degrees;
    t.flare_dir_len = flare_pad.length;

    build_flare_angles(p, t); // 10
    build_spike_axes(p, t);   // 11
    try {
        build_flare_cover(p, t);
    } catch (const std::bad_alloc&) {
        return -128;
    }

    // 12. Sun centre.
    // In single precision, as the fraction is stored: 0.65 of 200 pixels is pixel 130.
    t.center_px_x = trunc_i32(float(W) * p.x_center);
    t.center_px_y = trunc_i32(float(H) * p.y_center);

    // 13. Sphere size.
    const int32_t sun_pixels = slider_pixels(p.sun_radius, W, H);
    t.sphere_size = std::clamp(sun_pixels / rs, 1, std::max(t.sphere_capacity - 1, 1));

    // 14. Swirl values.
    const double exponent = 4 - (p.sun_detail * 3.0 / 100 + 3);
    const double z = rs * (trunc_i32(std::pow(2.0, exponent) * 100) / 100.0) / t.minside;
    t.detail_z = z;
    const float radius_scale = float(sun_pixels) / 200.0f;
    t.swirl_radius = trunc_i32(double(p.sun_swirl_size) * 8 * 4 * radius_scale);
    t.swirl_strength = trunc_i32(double(p.sun_smear) * 4 / radius_scale);
    t.smear_step = trunc_i32(z * 16);
    if (t.smear_step == 0) {
        t.smear_step = 1;
    }
    t.detail_octaves = 0;
    if (z <= 0.5555555555555556) {
        t.detail_octaves = 1;
    }
    if (z <= 0.2857142857142857) {
        t.detail_octaves = 2;
    }

    // 15. Fade curve: smoothstep on 0..512.
    for (int32_t i = 0; i < kFadeSize; ++i) {
        const double s = i * 0.001953125;
        t.fade_curve[size_t(i)] = trunc_i32(s * (s * 512) * (3 - 2 * s));
    }

    // 16. Sphere table: texture scale by distance from the centre, so the disc looks round.
    const int32_t n = t.sphere_size;
    for (int32_t k = 0; k <= n; ++k) {
        const double s = double(k) / n;
        const double a = std::asin(s) * 512 / 1.57079632679489;
        t.sphere_table[size_t(k)] = wrap16(trunc_i32(a * 4 * z / (s == 0 ? 1 : s)));
    }

    // 17. Swirl centres, scattered over a square around the centre in texture units.
    const int64_t r4 = int64_t(sun_pixels) * 4 / rs;
    const int64_t m = (r4 * t.sphere_table[size_t(n)]) >> 8;
    for (int32_t k = 0; k < kSwirlCentres; ++k) {
        const int64_t px = (t.noise_perm[size_t((400 + 2 * k) & (kNoiseSize - 1))] & 255) - 128;
        const int64_t py = (t.noise_perm[size_t((401 + 2 * k) & (kNoiseSize - 1))] & 255) - 128;
        t.swirl_centres[size_t(k)] = {wrap16(px * m / 128), wrap16(py * m / 128)};
    }

    // 18. What the shader would otherwise compute again at every pixel from one number.
    prepare_shading_tables(t, p);
    return 0;
}

} // namespace lumenfold
