#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace lumenfold::host {

// Storage for samples, zeroed by the system (calloc) instead of written element by element:
// a large image costs nothing until it is filled, and a failed allocation throws
// std::bad_alloc here, where the host turns it into a message, even in builds whose
// allocator would otherwise end the process.
template <typename T> struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U> ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // Elements made without a value stay as calloc left them: zero.
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

using SampleBytes = std::vector<unsigned char, ZeroedAllocator<unsigned char>>;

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

} // namespace lumenfold::host
