#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "composite/combine_pixel.h"
#include "composite/glue_modes.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

// A sample as the shader leaves it: colour and alpha, then the disc openness.
struct Sample {
    float colour[4];
    int32_t openness;
};

// A row of samples: runs of ordinary light (with NaN, infinities, signed zeros and values at
// and just below full intensity among them) and one stretch with light over full intensity.
std::vector<Sample> sample_row(int32_t width, std::mt19937& rng) {
    std::uniform_real_distribution<float> light(-0.2f, 1.0f), hot(0.5f, 1.6f), alpha(-0.1f, 1.1f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity() * -1,
                              -0.0f,
                              0.0f,
                              1.0f,
                              std::nextafter(1.0f, 0.0f),
                              1e-30f,
                              0.5f / 255};
    std::vector<Sample> row(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        Sample& s = row[size_t(x)];
        const bool over = x >= 130 && x < 180;
        for (int c = 0; c < 3; ++c) {
            s.colour[c] = over ? hot(rng) : light(rng);
        }
        s.colour[3] = alpha(rng);
        s.openness = x % 5;
        if (x % 11 == 3) {
            s.colour[x % 3] = specials[size_t(x / 11) % std::size(specials)];
        }
        if (x % 13 == 5) {
            s.colour[3] = specials[size_t(x / 13) % std::size(specials)];
        }
    }
    return row;
}

} // namespace

// The row walk stores what the per-pixel step stores, for every glue, at 8 and 16 bits, with
// and without a transparency plane and with planes beyond the colour, from samples whose floats
// sit at whole float steps and from samples that do not, on every instruction set the SIMD
// runs were built for.
TEST(CombineRow, StoresWhatThePixelStepStores) {
    struct Layout {
        const char* name;
        PixelDepth depth;
        int32_t planes;
        bool transparency;
        int32_t transparency_plane;
    };
    const Layout layouts[] = {
        {"8-bit RGB", PixelDepth::depth8, 3, false, 0},
        {"8-bit RGBA", PixelDepth::depth8, 4, true, 3},
        {"16-bit RGB", PixelDepth::depth16, 3, false, 0},
        {"16-bit RGBA", PixelDepth::depth16, 4, true, 3},
        {"8-bit RGB and a spare plane", PixelDepth::depth8, 4, false, 0},
        {"16-bit RGBA and a spare plane", PixelDepth::depth16, 5, true, 3},
    };
    const int32_t width = 200;
    std::mt19937 rng(77);
    const std::vector<Sample> samples = sample_row(width, rng);
    // The same samples one byte apart from their float steps.
    constexpr size_t kOddStride = sizeof(Sample) + 1;
    std::vector<unsigned char> odd(size_t(width) * kOddStride + 1);
    for (size_t i = 0; i < size_t(width); ++i) {
        std::memcpy(odd.data() + 1 + i * kOddStride, &samples[i], sizeof(Sample));
    }
    const SampleRow rows[] = {
        {reinterpret_cast<const unsigned char*>(samples.data()), sizeof(Sample),
         offsetof(Sample, openness)},
        {odd.data() + 1, kOddStride, offsetof(Sample, openness)},
    };
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        for (const SampleRow& row : rows)
            for (const Layout& l : layouts) {
                const size_t bytes = l.depth == PixelDepth::depth8 ? 1 : 2;
                const size_t row_bytes = size_t(width) * size_t(l.planes) * bytes;
                std::vector<unsigned char> image(row_bytes);
                std::uniform_int_distribution<int> byte(0, 255);
                for (unsigned char& b : image) {
                    b = uint8_t(byte(rng));
                }
                for (int32_t glue = 1; glue <= kGlueModeCount; ++glue) {
                    PixelTarget target;
                    target.layout = {l.depth, l.planes, l.transparency, l.transparency_plane};
                    std::vector<unsigned char> by_row(row_bytes), by_pixel(row_bytes);
                    target.tile.rect = {0, 0, 1, width};
                    target.tile.in_data = image.data();
                    target.tile.in_row_bytes = int32_t(row_bytes);
                    target.tile.in_planes = l.planes;
                    target.tile.out_data = by_row.data();
                    target.tile.out_row_bytes = int32_t(row_bytes);
                    target.tile.out_planes = l.planes;
                    const CombineSettings settings = combine_settings(target, glue);
                    combine_row(settings, target, 0, 0, width, row);
                    target.tile.out_data = by_pixel.data();
                    for (int32_t x = 0; x < width; ++x) {
                        PixelRGBA sample{samples[size_t(x)].colour[0], samples[size_t(x)].colour[1],
                                         samples[size_t(x)].colour[2],
                                         samples[size_t(x)].colour[3]};
                        combine_pixel(settings, target, x, 0, sample, samples[size_t(x)].openness,
                                      true);
                    }
                    ASSERT_EQ(by_row, by_pixel) << l.name << ", glue " << glue << ", sample stride "
                                                << row.stride << " on " << isa;
                }
            }
    }));
}
