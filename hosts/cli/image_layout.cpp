/*
 * Holds the memory checks every image reader shares: an estimate of what a picture will need, a
 * message when it cannot fit, and one allocation of the picture's samples before any are read.
 */
#include "hosts/cli/image_layout.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/system_info.h"

namespace lumenfold::cli {

namespace {

// What a run holds beside its images: the filter's tile buffers, the codecs' own buffers.
constexpr uint64_t kRunOverhead = uint64_t(96) << 20;

} // namespace

std::string memory_message(int64_t width, int64_t height, uint64_t bytes) {
    char text[96];
    const double gb = double(1ull << 30);
    const uint64_t available = memory_available();
    // UINT64_MAX means the available memory is unknown, and then only the need is shown, e.g. 3
    // GiB reads "3.0 GB needed".
    if (available == UINT64_MAX || available >= bytes) {
        std::snprintf(text, sizeof text, "%.1f GB needed", double(bytes) / gb);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB needed, %.1f GB available", double(bytes) / gb,
                      double(available) / gb);
    }
    return "not enough memory for a " + std::to_string(width) + " × " + std::to_string(height) +
           " image (" + text + ")";
}

std::string first_line(std::string text) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

LoadResult make_loaded_image(const std::string& path, int64_t width, int64_t height, int channels,
                             host::SampleType type, int float_copies, LoadedImage& out,
                             std::string& error) {
    if (width <= 0 || height <= 0) {
        error = path + ": not a flat picture";
        return LoadResult::bad_image;
    }
    if (channels < 1 || channels > 4) {
        error = path + ": " + std::to_string(channels) +
                " channels; only grey, grey and alpha, RGB and RGBA pictures are supported";
        return LoadResult::bad_image;
    }
    // At most 2^31 pixels: 65536 × 32768 passes, and one more row is refused.
    if (width * height > (int64_t(1) << 31)) {
        error = path + ": the picture is too large (more than 2^31 pixels)";
        return LoadResult::bad_image;
    }
    const size_t sample_size = type == host::SampleType::u8    ? 1
                               : type == host::SampleType::u16 ? 2
                                                               : 4;
    const size_t samples = size_t(width) * size_t(height) * size_t(channels);
    // Copies count only for floats, e.g. a 10000 × 10000 RGB float picture with 3 copies needs 3e8
    // samples × 4 bytes × 3 = 3.6e9 bytes plus the overhead; a float_copies below 1 counts as 1.
    const int held = type == host::SampleType::f32 ? std::max(float_copies, 1) : 1;
    const uint64_t needed = uint64_t(samples * sample_size) * uint64_t(held) + kRunOverhead;
    if (needed > memory_available()) {
        error = path + ": " + memory_message(width, height, needed);
        return LoadResult::no_memory;
    }
    try {
        // One or two channels give one grey plane, three or four give three; two and four also
        // give an alpha plane. The estimate can pass and allocation still fail, hence the catch.
        out.image = host::HostImage::make(int32_t(width), int32_t(height), channels <= 2 ? 1 : 3,
                                          channels == 2 || channels == 4, type);
    } catch (const std::bad_alloc&) {
        error = path + ": " + memory_message(width, height, needed);
        return LoadResult::no_memory;
    }
    // bits follows the image's own depth; half and icc are reset for the reader to set from the
    // file.
    out.bits = out.image.depth_bits();
    out.half = false;
    out.icc.clear();
    return LoadResult::done;
}

} // namespace lumenfold::cli
