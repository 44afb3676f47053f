#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace lumenfold::host {

// Storage for an image's samples, zeroed by the system (calloc) instead of written sample by
// sample: a large image costs nothing until it is filled, and a failed allocation throws
// std::bad_alloc here, where the host turns it into a message, even in builds whose allocator
// would otherwise end the process.
class SampleBytes {
public:
    SampleBytes() = default;
    explicit SampleBytes(size_t size) : data_(allocate(size)), size_(size) {}
    SampleBytes(const SampleBytes& other) : SampleBytes(other.size_) {
        if (size_ > 0) {
            std::memcpy(data_.get(), other.data_.get(), size_);
        }
    }
    SampleBytes(SampleBytes&&) noexcept = default;
    SampleBytes& operator=(const SampleBytes& other) {
        if (this != &other) {
            *this = SampleBytes(other);
        }
        return *this;
    }
    SampleBytes& operator=(SampleBytes&&) noexcept = default;

    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    unsigned char* begin() { return data(); }
    unsigned char* end() { return data() + size_; }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size_; }
    unsigned char& operator[](size_t i) { return data_.get()[i]; }
    unsigned char operator[](size_t i) const { return data_.get()[i]; }
    friend bool operator==(const SampleBytes& a, const SampleBytes& b) {
        return a.size_ == b.size_ &&
               (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
    }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    static unsigned char* allocate(size_t size) {
        if (size == 0) {
            return nullptr;
        }
        auto* p = static_cast<unsigned char*>(std::calloc(size, 1));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }
    std::unique_ptr<unsigned char[], Free> data_;
    size_t size_ = 0;
};

// How the host stores one sample: 8-bit 0..255, 16-bit 0..32768, or float with 1.0 as white.
enum class SampleType : uint8_t { u8, u16, f32 };

// An image in the host's own layout: the planes of a pixel next to each other (grey or red,
// green, blue, then an optional transparency plane), rows one after the other.
struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t colour_planes = 3; // 1 grey, 3 RGB
    bool alpha = false;        // a layer with editable transparency
    SampleType type = SampleType::u8;
    SampleBytes bytes;

    // Every sample 0. Throws std::bad_alloc when the samples cannot be held.
    static HostImage make(int32_t width, int32_t height, int32_t colour_planes, bool alpha,
                          SampleType type);

    int32_t planes() const { return colour_planes + (alpha ? 1 : 0); }
    size_t sample_bytes() const;
    size_t pixel_bytes() const { return sample_bytes() * size_t(planes()); }
    size_t row_bytes() const { return pixel_bytes() * size_t(width); }
    int16_t depth_bits() const { return int16_t(sample_bytes() * 8); }

    unsigned char* pixel(int32_t x, int32_t y) {
        return bytes.data() + size_t(y) * row_bytes() + size_t(x) * pixel_bytes();
    }
    const unsigned char* pixel(int32_t x, int32_t y) const {
        return bytes.data() + size_t(y) * row_bytes() + size_t(x) * pixel_bytes();
    }

    // A sample in its stored units (0..255, 0..32768 or float).
    float sample(int32_t x, int32_t y, int32_t plane) const;
    void set_sample(int32_t x, int32_t y, int32_t plane, float value);
    void fill(float value); // every sample of every plane
};

// Host 16-bit samples (0..32768) from the usual 16-bit samples (0..65535) of files and paint
// programs, and back: black and white stay exact and a value moves by at most one step of the
// smaller range.
inline uint16_t to_host16(uint16_t v) {
    return uint16_t((uint32_t(v) * 32768 + 32767) / 65535);
}
inline uint16_t to_file16(uint16_t v) {
    const uint32_t h = v < 32768 ? v : 32768;
    return uint16_t((h * 65535 + 16384) / 32768);
}

// to_host16 over `count` samples, in place.
inline void to_host16(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        samples[i] = to_host16(samples[i]);
    }
}

// to_file16 over `count` host samples, into `file`.
inline void to_file16(const uint16_t* host, size_t count, uint16_t* file) {
    for (size_t i = 0; i < count; ++i) {
        file[i] = to_file16(host[i]);
    }
}

} // namespace lumenfold::host
