#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "composite/combine_pixel.h"
#include "composite/glue_modes.h"
#include "composite/sample_codec.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

// A sample as the shader leaves it: colour and alpha, then the disc openness.
struct Sample {
    float colour[4];
    int32_t openness;
};

// A row of samples: runs of ordinary light (with NaN, infinities, signed zeros and values at
// and just below full intensity among them) and one stretch with light over full intensity,
// with disc openness mostly as the shader gives it and now and then beyond.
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
        // The shader gives openness 0 .. 4; a caller may pass anything.
        s.openness = x % 37 == 7 ? -7 : x % 37 == 20 ? 1 << 20 : x % 5;
        if (x % 11 == 3) {
            s.colour[x % 3] = specials[size_t(x / 11) % std::size(specials)];
        }
        if (x % 13 == 5) {
            s.colour[3] = specials[size_t(x / 13) % std::size(specials)];
        }
    }
    return row;
}

struct Layout {
    const char* name;
    PixelDepth depth;
    int32_t planes;
    bool transparency;
    int32_t transparency_plane;
};

// For every glue: the row walk over `row` (the samples, wherever they sit) stores what the
// per-pixel step stores for `samples` over `image`, into another row and into the image's own,
// with the row selected through `mask` (one byte a pixel) when it is not empty.
void expect_row_as_pixels(const Layout& l, const std::vector<Sample>& samples, const SampleRow& row,
                          const std::vector<unsigned char>& image, const char* isa,
                          const std::vector<uint8_t>& mask = {}) {
    const int32_t width = int32_t(samples.size());
    const size_t row_bytes = image.size();
    for (int32_t glue = 1; glue <= kGlueModeCount; ++glue) {
        PixelTarget target;
        target.layout = {l.depth, l.planes, l.transparency, l.transparency_plane};
        target.tile.rect = {0, 0, 1, width};
        if (!mask.empty()) {
            target.tile.mask = mask.data();
            target.tile.mask_rect = {0, 0, 1, width};
            target.tile.mask_row_bytes = width;
        }
        target.tile.in_data = image.data();
        target.tile.in_row_bytes = int32_t(row_bytes);
        target.tile.in_planes = l.planes;
        target.tile.out_row_bytes = int32_t(row_bytes);
        target.tile.out_planes = l.planes;
        const CombineSettings settings = combine_settings(target, glue);
        // Pixel by pixel, into another row and into the image's own.
        auto by_pixel = [&](unsigned char* in, unsigned char* out) {
            target.tile.in_data = in;
            target.tile.out_data = out;
            for (int32_t x = 0; x < width; ++x) {
                const Sample& s = samples[size_t(x)];
                PixelRGBA sample{s.colour[0], s.colour[1], s.colour[2], s.colour[3]};
                combine_pixel(settings, target, x, 0, sample, s.openness, true);
            }
        };
        std::vector<unsigned char> source = image, pixels(row_bytes), pixels_in_place = image;
        by_pixel(source.data(), pixels.data());
        by_pixel(pixels_in_place.data(), pixels_in_place.data());
        std::vector<unsigned char> by_row(row_bytes), in_place = image;
        target.tile.in_data = source.data();
        target.tile.out_data = by_row.data();
        combine_row(settings, target, 0, 0, width, row);
        ASSERT_EQ(by_row, pixels) << l.name << ", glue " << glue << ", sample stride " << row.stride
                                  << (mask.empty() ? "" : ", masked") << " on " << isa;
        target.tile.in_data = in_place.data();
        target.tile.out_data = in_place.data();
        combine_row(settings, target, 0, 0, width, row);
        ASSERT_EQ(in_place, pixels_in_place) << l.name << ", glue " << glue << " in place"
                                             << (mask.empty() ? "" : ", masked") << " on " << isa;
    }
}

SampleRow row_of(const std::vector<Sample>& samples) {
    return {reinterpret_cast<const unsigned char*>(samples.data()), sizeof(Sample),
            offsetof(Sample, openness)};
}

} // namespace

// The row walk stores what the per-pixel step stores, for every glue, with and without a
// selection, at 8 and 16 bits (16-bit values over 1.0 among them) and in 32-bit floats, with and
// without a transparency plane and with planes beyond the colour, from samples whose floats sit at
// whole float steps and from samples that do not, on every instruction set the SIMD runs were built
// for.
TEST(CombineRow, StoresWhatThePixelStepStores) {
    const Layout layouts[] = {
        {"8-bit RGB", PixelDepth::depth8, 3, false, 0},
        {"8-bit RGBA", PixelDepth::depth8, 4, true, 3},
        {"16-bit RGB", PixelDepth::depth16, 3, false, 0},
        {"16-bit RGBA", PixelDepth::depth16, 4, true, 3},
        {"8-bit RGB and a spare plane", PixelDepth::depth8, 4, false, 0},
        {"16-bit RGBA and a spare plane", PixelDepth::depth16, 5, true, 3},
        {"32-bit RGB", PixelDepth::float32, 3, false, 0},
        {"32-bit RGBA", PixelDepth::float32, 4, true, 3},
        {"32-bit RGB and a spare plane", PixelDepth::float32, 4, false, 0},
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
    // A selection: whole, none and partial coverage in stretches and pixel by pixel.
    std::vector<uint8_t> mask(static_cast<size_t>(width));
    std::uniform_int_distribution<int> coverage(0, 255);
    for (int32_t x = 0; x < width; ++x) {
        mask[size_t(x)] = x < 40 ? 255 : x < 60 ? 0 : x % 3 == 0 ? 255 : uint8_t(coverage(rng));
    }
    const SampleRow rows[] = {row_of(samples),
                              {odd.data() + 1, kOddStride, offsetof(Sample, openness)}};
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        for (const SampleRow& row : rows) {
            for (const Layout& l : layouts) {
                const size_t bytes = codec::sample_bytes(l.depth);
                // 16-bit values run to 32768 (1.0), with now and then one above it.
                std::vector<unsigned char> image(size_t(width) * size_t(l.planes) * bytes);
                std::uniform_int_distribution<int> byte(0, 255), full(0, 32768), over(32769, 65535);
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                for (size_t i = 0; i < image.size(); i += bytes) {
                    if (bytes == 1) {
                        image[i] = uint8_t(byte(rng));
                    } else if (bytes == 4) {
                        const float v = unit(rng);
                        std::memcpy(&image[i], &v, sizeof v);
                    } else {
                        const uint16_t v = uint16_t(i % 46 == 0 ? over(rng) : full(rng));
                        std::memcpy(&image[i], &v, sizeof v);
                    }
                }
                ASSERT_NO_FATAL_FAILURE(expect_row_as_pixels(l, samples, row, image, isa));
                ASSERT_NO_FATAL_FAILURE(expect_row_as_pixels(l, samples, row, image, isa, mask));
            }
        }
    }));
}

// The lanes work the glues' fixed point in 32 bits, where the per-pixel step works in 64: at the
// ends of the range — every pairing of a sun's channel of 0, just under and at one half, and
// just under and at full intensity with a 16-bit image value from 0 to 65535 — they agree.
TEST(CombineRow, StoresWhatThePixelStepStoresAtTheEndsOfTheRange) {
    const int32_t suns[] = {0, 1, 16383, 16384, 32767, 32768};
    const int32_t images[] = {0, 1, 16383, 16384, 32767, 32768, 32769, 49151, 65534, 65535};
    std::vector<Sample> samples;
    std::vector<unsigned char> image;
    for (const int32_t s : suns) {
        for (const int32_t v : images) {
            const float c = float(s) / 32768.0f;
            samples.push_back({{c, c, c, 1.0f}, 4});
            const uint16_t w = uint16_t(v);
            for (int plane = 0; plane < 3; ++plane) {
                image.insert(image.end(), reinterpret_cast<const unsigned char*>(&w),
                             reinterpret_cast<const unsigned char*>(&w) + 2);
            }
        }
    }
    const Layout layout{"16-bit RGB", PixelDepth::depth16, 3, false, 0};
    ASSERT_NO_FATAL_FAILURE(lumenfold::testing::on_every_instruction_set([&](const char* isa) {
        expect_row_as_pixels(layout, samples, row_of(samples), image, isa);
    }));
}
