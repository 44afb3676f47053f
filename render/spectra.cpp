// The spectral colours of the sun: the rainbow that runs along the diffraction spikes and the
// colours of the bow, both built from the spectral locus.

#include <algorithm>
#include <cmath>

#include "platform/saturating.h"
#include "render/sun_prepare_steps.h"

namespace lumenfold {

namespace {

constexpr double kSpectrumGain = 185.78;

// The linear RGB of a chromaticity, solved against the primaries red (0.64, 0.33),
// green (0.29, 0.60) and blue (0.15, 0.06) without white-point scaling; negatives become 0.
std::array<double, 3> locus_rgb(const Chromaticity& c) {
    const double x = c.x, y = c.y, z = 1.0 - c.x - c.y;
    // Columns are the primaries' (x, y, z).
    const double m[3][3] = {{0.64, 0.29, 0.15}, {0.33, 0.60, 0.06}, {0.03, 0.11, 0.79}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    auto solve = [&](int col) {
        double a[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                a[r][k] = m[r][k];
            }
        }
        a[0][col] = x;
        a[1][col] = y;
        a[2][col] = z;
        const double d = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        return std::max(0.0, d / det);
    };
    return {solve(0), solve(1), solve(2)};
}

int32_t wavelength(int32_t point) {
    return 380 + 5 * point;
}

uint16_t to_u16(int64_t v) {
    return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

} // namespace

void build_spectra(const ParameterRecord& params, SunTables& t) {
    // Diffraction variant: a gentle gamma on every channel, faded in at the violet end and out
    // at the red end.
    for (int32_t p = 0; p < kSpectralPoints; ++p) {
        const std::array<double, 3> rgb = locus_rgb(kSpectralLocus[size_t(p)]);
        const double e[3] = {0.1, 0.1, 0.3};
        double fade = 1.0;
        if (p <= 5) {
            fade = p / 5.0;
        } else if (p >= kSpectralPoints - 11) {
            fade = (kSpectralPoints - 1 - p) / 10.0;
        }
        for (int c = 0; c < 3; ++c) {
            t.diffraction_spectrum[size_t(c)][size_t(p)] =
                trunc_i32(std::pow(rgb[size_t(c)], e[c]) * kSpectrumGain * fade);
        }
    }

    // Bow variant: its own gammas and an envelope, smoothed over twelve points into 93 entries.
    double points[3][kSpectralPoints];
    for (int32_t p = 0; p < kSpectralPoints; ++p) {
        const std::array<double, 3> rgb = locus_rgb(kSpectralLocus[size_t(p)]);
        const double nm = wavelength(p);
        const double e_red = nm < 500 ? 0.1 + 0.2 * (500 - nm) / 120 : 0.1;
        double m = 1.0;
        if (nm > 600) {
            m = (780 - nm) / 180;
        } else if (nm < 440) {
            m = (nm - 380) / 60;
        }
        points[0][p] = std::pow(rgb[0], e_red) * m * kSpectrumGain;
        points[1][p] = std::pow(rgb[1], 0.02) * m * kSpectrumGain;
        points[2][p] = std::pow(rgb[2], 0.3) * m * kSpectrumGain;
    }
    const int32_t colour[3] = {params.sun_red >> 9, params.sun_green >> 9, params.sun_blue >> 9};
    const int64_t brightness = params.bow_brightness;
    for (int c = 0; c < 3; ++c) {
        auto& out = t.bow_spectrum[size_t(c)];
        for (int32_t a = 0; a < kBowSpectrumSize; ++a) {
            double sum = 0;
            for (int32_t p = std::max(a - 12, 0); p <= std::min(a - 1, kSpectralPoints - 1); ++p) {
                sum += points[c][p];
            }
            int64_t v = trunc_i32(sum / 12);
            v = (v * colour[c]) >> 8;
            v = (v * brightness) >> 6;
            if (c == 1) {
                v = (v * 222) >> 8;
            } else if (c == 2) {
                v = (v * 275) >> 8;
            }
            out[size_t(a)] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
        if (params.flip_bow) {
            std::reverse(out.begin(), out.end());
        }
    }
}

void build_diffraction_ramps(const ParameterRecord& params, SunTables& t) {
    const int64_t colour[3] = {params.spike_red >> 8, params.spike_green >> 8,
                               params.spike_blue >> 8};
    const int64_t diffraction = params.spike_diffraction;
    const int64_t brightness = params.spike_brightness;
    for (int32_t d = 0; d < kDiffractionSize; ++d) {
        int64_t sums[3] = {0, 0, 0};
        // Seventeen orders of diffraction: order k shows 20 × d / k nm at position d.
        for (int32_t k = 1; k <= 17; ++k) {
            const int32_t tenths = 200 * d / k;
            const int32_t b = (tenths - 3800) / 50;
            const int32_t r = (tenths - 3800) % 50;
            if (b < 0 || b > kSpectralPoints - 1) {
                continue;
            }
            const int32_t b1 = std::min(b + 1, kSpectralPoints - 1);
            for (int c = 0; c < 3; ++c) {
                const auto& s = t.diffraction_spectrum[size_t(c)];
                sums[c] += (int64_t(50 - r) * s[size_t(b)] + int64_t(r) * s[size_t(b1)]) / 50;
            }
        }
        for (int c = 0; c < 3; ++c) {
            // White at no diffraction, the pure spectrum at 100.
            const int64_t spread = std::clamp<int64_t>(mul_sat(diffraction, sums[c] - 255),
                                                       -(INT64_C(1) << 62), INT64_C(1) << 62);
            int64_t v = (spread + 25500) / 100;
            v = mul_sat(v, colour[c]) >> 8;
            v = mul_sat(v, brightness) / 100;
            t.diffraction_ramp[size_t(c)][size_t(d)] = to_u16(v);
        }
    }
}

int64_t triangle_weight_sum(int64_t lo, int64_t hi, int64_t h) {
    // Σ max(0, h − |d|) for d = lo .. hi, by arithmetic series rather than a loop, so that any
    // smear setting costs the same.
    if (h <= 0 || hi < lo) {
        return 0;
    }
    lo = std::max(lo, -(h - 1));
    hi = std::min(hi, h - 1);
    if (hi < lo) {
        return 0;
    }
    // Σ (h − |d|) over [lo, hi] split at 0.
    auto sum_side = [h](int64_t from, int64_t to) { // 0 <= from <= to, Σ (h − d)
        const int64_t n = to - from + 1;
        return n * h - (from + to) * n / 2;
    };
    int64_t total = 0;
    if (hi >= 0) {
        total += sum_side(std::max<int64_t>(lo, 0), hi);
    }
    if (lo < 0) {
        total += sum_side(std::max<int64_t>(-std::min<int64_t>(hi, -1), 1), -lo);
    }
    return total;
}

void build_bow_ramps(const ParameterRecord& params, SunTables& t) {
    for (int c = 0; c < 3; ++c) {
        auto& ramp = t.bow_ramp[size_t(c)];
        const auto& spectrum = t.bow_spectrum[size_t(c)];
        ramp.fill(0);
        for (int32_t e = 0; e < kBowSpectrumSize; ++e) {
            ramp[size_t(e)] = to_u16(spectrum[size_t(e)]);
        }
        if (params.bow_smear == 0) {
            continue;
        }
        // A triangular average of the spectrum over a window ending at e. Weights outside the
        // spectrum count toward the divisor but add no light, so the bow fades at its edges.
        // Smears beyond a million are treated as a million: the window already spans far more
        // than the spectrum, and the weight sums stay inside 64 bits.
        const int64_t a = std::clamp<int64_t>(params.bow_smear, -1000000, 1000000) * 108;
        for (int32_t e = 0; e < kBowRampSize; ++e) {
            const int64_t b = e - a / 100;
            const int64_t mid = (b + e) / 2;
            const int64_t h = a / 200;
            int64_t weighted = 0;
            int64_t total = 0;
            if (b <= e) {
                const int64_t from = std::max<int64_t>(b, 0);
                const int64_t to = std::min<int64_t>(e, kBowSpectrumSize - 1);
                for (int64_t i = from; i <= to; ++i) {
                    const int64_t w = std::max<int64_t>(0, h - std::abs(mid - i));
                    weighted += w * spectrum[size_t(i)];
                }
                total = triangle_weight_sum(b - mid, e - mid, h);
            }
            if (total == 0) {
                total = 1;
            }
            ramp[size_t(e)] = to_u16(weighted / total);
        }
    }
}

} // namespace lumenfold
