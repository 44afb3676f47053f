/*
 * Turns a HostImage of 8-bit, 16-bit or float samples into one packed 8-bit RGBA buffer and hands
 * it to libpng's simplified write call. It also hashes the image's raw sample bytes.
 */
#include "hosts/inprocess/png_output.h"

#include <png.h>

#include <vector>

namespace lumenfold::host {

namespace {

// Clamps before the cast, because a float outside 0..255 cannot be converted to uint8_t. Fractions
// are dropped, so 254.9 gives 254.
uint8_t to_byte(float v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::vector<uint8_t> to_rgba8(const HostImage& image) {
    // Every byte starts at 255, so alpha stays opaque when the image has no alpha plane.
    std::vector<uint8_t> out(size_t(image.width) * size_t(image.height) * 4, 255);
    // In u16, 32768 is full intensity: 16384 × 255/32768 = 127.5, which becomes 127. In float, 1.0
    // becomes 255. Larger values clamp to 255.
    const float scale = image.type == SampleType::u8    ? 1.0f
                        : image.type == SampleType::u16 ? 255.0f / 32768.0f
                                                        : 255.0f;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* px = &out[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                // With fewer than 3 colour planes, plane 0 fills all three channels. Alpha is the
                // plane just after the colour planes.
                px[c] = to_byte(image.sample(x, y, image.colour_planes >= 3 ? c : 0) * scale);
            }
            if (image.alpha) {
                px[3] = to_byte(image.sample(x, y, image.colour_planes) * scale);
            }
        }
    }
    return out;
}

} // namespace

bool write_png(const std::string& path, const HostImage& image, std::string& error) {
    std::vector<uint8_t> rgba = to_rgba8(image);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    // Row stride 0 lets libpng work out the stride from the width and PNG_FORMAT_RGBA.
    if (!png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        error = "cannot write " + path + ": " + png.message;
        return false;
    }
    return true;
}

uint64_t image_checksum(const HostImage& image) {
    // These are the standard 64-bit FNV-1a offset basis and prime. The hash runs over the stored
    // bytes, not the converted RGBA.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char b : image.bytes) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

} // namespace lumenfold::host
