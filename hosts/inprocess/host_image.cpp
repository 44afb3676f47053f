/*
 * Builds zeroed images and reads and writes single samples in a HostImage's stored units. make
 * sets the fields before sizing the storage, since row_bytes depends on them. sample and
 * set_sample find a sample at its pixel's offset plus plane times sample size, then convert
 * between the stored type and float.
 */
#include "hosts/inprocess/host_image.h"

#include <cstring>

namespace lumenfold::host {

HostImage HostImage::make(int32_t width, int32_t height, int32_t colour_planes, bool alpha,
                          SampleType type) {
    HostImage image;
    image.width = width;
    image.height = height;
    image.colour_planes = colour_planes;
    image.alpha = alpha;
    image.type = type;
    // For example, 10 pixels wide with RGB, alpha and u16 gives 2 × 4 × 10 = 80 bytes per row.
    image.bytes = SampleBytes(image.row_bytes() * size_t(height));
    return image;
}

size_t HostImage::sample_bytes() const {
    switch (type) {
    case SampleType::u8:
        return 1;
    case SampleType::u16:
        return 2;
    case SampleType::f32:
        return 4;
    }
    // Reached only for a type value outside the enumerators.
    return 1;
}

float HostImage::sample(int32_t x, int32_t y, int32_t plane) const {
    const unsigned char* at = pixel(x, y) + size_t(plane) * sample_bytes();
    switch (type) {
    case SampleType::u8:
        return *at;
    case SampleType::u16: {
        uint16_t v;
        // memcpy reads samples that may not be aligned for a direct uint16_t load.
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case SampleType::f32: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    }
    return 0;
}

void HostImage::set_sample(int32_t x, int32_t y, int32_t plane, float value) {
    unsigned char* at = pixel(x, y) + size_t(plane) * sample_bytes();
    switch (type) {
    case SampleType::u8:
        *at = uint8_t(value);
        return;
    case SampleType::u16: {
        const uint16_t v = uint16_t(value);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SampleType::f32:
        std::memcpy(at, &value, sizeof value);
        return;
    }
}

void HostImage::fill(float value) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t p = 0; p < planes(); ++p) {
                set_sample(x, y, p, value);
            }
        }
    }
}

} // namespace lumenfold::host
