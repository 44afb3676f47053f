#pragma once

// JPEG pictures through libjpeg: the writer with the program's own quantisation tables and
// metadata markers, and the reader of the pictures in settings files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "composite/pixel_io.h"
#include "export/jpeg_metadata.h"

namespace lumenfold {

// A picture to compress: its size and its colour at any pixel, as normalised floats.
struct PictureSource {
    int32_t width = 0;
    int32_t height = 0;
    PixelRGBA (*pixel)(const void* context, int32_t x, int32_t y) = nullptr;
    const void* context = nullptr;
};

// An 8-bit picture with one (grey) or four (RGBA) channels, rows one after the other.
struct Picture8 {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    std::vector<uint8_t> pixels;

    PixelRGBA pixel(int32_t x, int32_t y) const; // edge pixels repeat
};

PictureSource picture_source(const Picture8& picture);

class PyramidImage;
// Level `level` of an offscreen picture, read through its colour conversion.
struct PyramidLevelSource {
    const PyramidImage* image;
    int32_t level;
};
PictureSource picture_source(const PyramidLevelSource& picture);

// The quantisation tables of a level (quality / 10), natural order.
const std::array<uint16_t, 64>& luminance_table(int level);
const std::array<uint16_t, 64>& chrominance_table(int level);

struct JpegOptions {
    int quality = 80;
    bool block_header = false;                 // u32 1, width, height, length before the data
    const std::vector<uint8_t>* icc = nullptr; // the host's colour profile, if any
    KeywordList keywords;                      // IPTC keywords after "Lumenfold"
    std::string date;                          // IPTC date; today (UTC) when empty
};

// write_jpeg results.
constexpr int32_t kJpegWritten = 0;
constexpr int32_t kJpegNoPicture = 1;
constexpr int32_t kJpegNoPixels = 2;
constexpr int32_t kJpegCoderFailed = 3; // libjpeg gave up: nothing was appended

// Compresses the picture (raised to at least 16 × 16, edge pixels repeated) and appends the
// JPEG stream to `out`, after the picture-block header when asked for. A picture whose buffer
// of 6 bytes a pixel cannot be had appends only u32 0 (with the header) and counts as written.
int32_t write_jpeg(const PictureSource* picture, std::vector<uint8_t>& out,
                   const JpegOptions& options);

// Decodes a JPEG stream into `out` with `channels` (1 or 4): colour into grey as
// (77 r + 150 g + 28 b) >> 8, grey into RGB with alpha 255. Pictures wider or taller than
// `max_side` are refused. False (and `out` untouched) for a stream that does not decode.
bool read_jpeg(const uint8_t* data, size_t size, int32_t channels, int32_t max_side, Picture8& out);

} // namespace lumenfold
