/*
 * Tests how pixel_io turns float colour into host samples and back. store_8bit, store_16bit and
 * store_float clamp and truncate single values, while write_pixel and read_background_pixel place
 * and fetch whole pixels in a tile of the host's interleaved buffer, or in the planar preview
 * buffer, handling grey, colour and transparency planes. TileFixture sets up a 4 × 4 tile covering
 * rows 10–13 and columns 20–23 over zeroed buffers. Tests therefore address pixels by document
 * coordinates and check bytes at computed offsets. Reads come from `in` and writes land in `out`,
 * so a write never changes what a later read sees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "composite/pixel_io.h"

using namespace lumenfold;

namespace {

// A one-tile target over a small host buffer of `planes` planes at `depth`.
struct TileFixture {
    // One byte per sample at 8 bits, two at 16 bits, four for float.
    TileFixture(PixelDepth depth, int32_t planes, bool transparency = false) {
        const size_t bytes = depth == PixelDepth::depth8 ? 1 : depth == PixelDepth::depth16 ? 2 : 4;
        in.assign(size_t(4 * 4 * planes) * bytes, 0);
        out.assign(in.size(), 0);
        // When transparency is on it occupies the last plane; otherwise the index is 0 and unused.
        target.layout = {depth, planes, transparency, transparency ? planes - 1 : 0};
        // Bottom and right are exclusive, so document pixel (x, y) sits at tile row y − 10, column
        // x − 20.
        target.tile.rect = {10, 20, 14, 24}; // rows 10..13, columns 20..23
        target.tile.in_data = in.data();
        target.tile.out_data = out.data();
        // Rows are packed with no padding: 4 pixels × planes × bytes per sample.
        target.tile.in_row_bytes = target.tile.out_row_bytes = int32_t(4 * planes * bytes);
        target.tile.in_planes = target.tile.out_planes = planes;
    }
    std::vector<unsigned char> in, out;
    PixelTarget target;
};

// Copies one sample, counting the index in samples of T, so unaligned positions in the byte buffer
// are read without type punning.
template <typename T> T sample_at(const std::vector<unsigned char>& buffer, size_t index) {
    T v;
    std::memcpy(&v, buffer.data() + index * sizeof(T), sizeof v);
    return v;
}

} // namespace

// 8-bit stores scale by 255 and 16-bit stores by 32768, then truncate: 0.999 × 255 = 254.7 gives
// 254, and 0.999 × 32768 = 32735.2 gives 32735.
TEST(PixelIO, StoresTruncateTowardZero) {
    struct Case {
        float value;
        int expect8;
        int expect16;
    } cases[] = {
        {1.0f, 255, 32768}, {0.5f, 127, 16384}, {0.999f, 254, 32735}, {0.0f, 0, 0},
        {-0.3f, 0, 0},      {NAN, 0, 0},        {1.5f, 255, 32768}, // beyond the range: the largest
                                                                    // value, never a wrap-around
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store_8bit(c.value), c.expect8) << c.value;
        EXPECT_EQ(store_16bit(c.value), c.expect16) << c.value;
    }
    // Float stores keep values above 1 but still turn negatives and NaN into 0.
    EXPECT_EQ(store_float(3.5f), 3.5f);
    EXPECT_EQ(store_float(-2.0f), 0.0f);
    EXPECT_EQ(store_float(NAN), 0.0f);
}

TEST(PixelIO, WritesEachDepthIntoTheTile) {
    const PixelRGBA colour{1.0f, 0.5f, 0.999f, 1.0f};
    {
        TileFixture t(PixelDepth::depth8, 3);
        write_pixel(t.target, 21, 12, colour, true);
        // (21, 12) is tile row 2, column 1: (2 × 4 + 1) pixels × 3 planes = byte 27.
        const size_t at = (2 * 4 + 1) * 3;
        EXPECT_EQ(t.out[at], 255);
        EXPECT_EQ(t.out[at + 1], 127);
        EXPECT_EQ(t.out[at + 2], 254);
    }
    {
        TileFixture t(PixelDepth::depth16, 3);
        write_pixel(t.target, 20, 10, colour, true);
        EXPECT_EQ(sample_at<uint16_t>(t.out, 0), 32768);
        EXPECT_EQ(sample_at<uint16_t>(t.out, 1), 16384);
    }
    {
        TileFixture t(PixelDepth::float32, 3);
        write_pixel(t.target, 23, 13, {3.5f, 0.25f, 0.0f, 1.0f}, true);
        // (23, 13) is the last pixel: (3 × 4 + 3) × 3 = sample 45.
        const size_t at = (3 * 4 + 3) * 3;
        EXPECT_EQ(sample_at<float>(t.out, at), 3.5f);
        EXPECT_EQ(sample_at<float>(t.out, at + 1), 0.25f);
    }
}

TEST(PixelIO, GreyImagesTakeTheGreenValue) {
    TileFixture t(PixelDepth::depth8, 1);
    write_pixel(t.target, 20, 10, {0.1f, 0.6f, 0.9f, 1.0f}, true);
    // Only green is stored in a one-plane image: 0.6 × 255 = 153.
    EXPECT_EQ(t.out[0], 153);
}

TEST(PixelIO, ReadsGreyAsThreeEqualChannels) {
    TileFixture t(PixelDepth::depth8, 1);
    // (22, 11) is tile row 1, column 2, so the byte index is 1 × 4 + 2 = 6.
    t.in[1 * 4 + 2] = 128;
    PixelRGBA p;
    read_background_pixel(t.target, 22, 11, p, true);
    EXPECT_EQ(p.red, 16449.0f / 32768.0f); // ceil(128 × 32768 / 255) in fixed point
    EXPECT_EQ(p.red, p.green);
    EXPECT_EQ(p.red, p.blue);
    EXPECT_EQ(p.alpha, 1.0f);
}

TEST(PixelIO, TransparencyPlane) {
    TileFixture t8(PixelDepth::depth8, 4, true);
    write_pixel(t8.target, 20, 10, {0.2f, 0.2f, 0.2f, 0.5f}, true);
    // An alpha of 0.5 gives 127.5, truncated to 127 in plane 3.
    EXPECT_EQ(t8.out[3], 127);

    TileFixture t16(PixelDepth::depth16, 2, true); // grey with transparency
    t16.in[0] = 0;
    const uint16_t half = 16384;
    // Bytes 2–3 are the transparency sample of the first pixel; 16384 / 32768 reads as 0.5.
    std::memcpy(t16.in.data() + 2, &half, 2);
    PixelRGBA p;
    read_background_pixel(t16.target, 20, 10, p, true);
    EXPECT_EQ(p.alpha, 0.5f);
}

TEST(PixelIO, PixelsOutsideTheTileAreNeitherReadNorWritten) {
    TileFixture t(PixelDepth::depth8, 3);
    std::fill(t.in.begin(), t.in.end(), 200);
    PixelRGBA p{0.25f, 0.25f, 0.25f, 0.25f};
    // (19, 10) is one column left of the tile, and (20, 14) lies on the exclusive bottom edge; p
    // stays untouched.
    read_background_pixel(t.target, 19, 10, p, true);
    read_background_pixel(t.target, 20, 14, p, true);
    EXPECT_EQ(p.red, 0.25f);
    // 24 is the exclusive right edge, and negative coordinates are outside as well.
    write_pixel(t.target, 24, 13, {1, 1, 1, 1}, true);
    write_pixel(t.target, -5, -5, {1, 1, 1, 1}, true);
    for (unsigned char v : t.out) {
        ASSERT_EQ(v, 0);
    }
}

TEST(PixelIO, SingleRowAddressingIgnoresTheRow) {
    TileFixture t(PixelDepth::depth8, 1);
    // With the row flag false, y is not used, so (21, 13) lands in the tile's first row at column
    // 1.
    write_pixel(t.target, 21, 13, {1, 1, 1, 1}, false);
    EXPECT_EQ(t.out[1], 255); // first row, second column
}

TEST(PixelIO, UnknownDepthIsNeitherReadNorWritten) {
    TileFixture t(PixelDepth::depth8, 3);
    t.target.layout.depth = PixelDepth::none;
    PixelRGBA p{0.5f, 0.5f, 0.5f, 0.5f};
    read_background_pixel(t.target, 20, 10, p, true);
    EXPECT_EQ(p.red, 0.5f);
    write_pixel(t.target, 20, 10, {1, 1, 1, 1}, true);
    EXPECT_EQ(t.out[0], 0);
}

TEST(PixelIO, PreviewBufferIsPlanar) {
    std::vector<uint8_t> planes(3 * 16, 0);
    PixelTarget target;
    target.target = RenderTarget::preview;
    // The preview is planar, each plane 16 bytes after the last and each row 4 bytes, so (1, 2)
    // sits at byte 2 × 4 + 1 = 9 of every plane.
    target.preview = {planes.data(), 4, 16, 3, 4, 4};
    write_pixel(target, 1, 2, {1.0f, 0.5f, 0.0f, 1.0f}, true);
    EXPECT_EQ(planes[2 * 4 + 1], 255);
    EXPECT_EQ(planes[16 + 2 * 4 + 1], 127);
    EXPECT_EQ(planes[32 + 2 * 4 + 1], 0);

    std::vector<uint8_t> grey(16, 0);
    target.preview = {grey.data(), 4, 16, 1, 4, 4};
    write_pixel(target, 0, 0, {0.0f, 0.5f, 1.0f, 1.0f}, true);
    // 0.5 × 255 = 127.5, truncated to 127.
    EXPECT_EQ(grey[0], 127);                       // the green value
    // x = 4 lies past a width of 4.
    write_pixel(target, 4, 0, {1, 1, 1, 1}, true); // outside: ignored
    EXPECT_EQ(grey[1], 0);
}

// Every byte comes back as itself, written as read or through the blend's fixed point: it is
// read as the smallest fixed-point value that does so.
TEST(PixelIO, EightBitValuesSurviveARoundTrip) {
    TileFixture t(PixelDepth::depth8, 1);
    for (int v = 0; v < 256; ++v) {
        t.in[0] = uint8_t(v);
        PixelRGBA p;
        read_background_pixel(t.target, 20, 10, p, true);
        write_pixel(t.target, 20, 10, p, true);
        ASSERT_EQ(t.out[0], v);
        // red × 32768 must be an exact integer equal to the rounded-up v × 32768 / 255; for v =
        // 128 that is (4194304 + 254) / 255 = 16449.
        const int32_t fixed = int32_t(p.red * 32768.0f);
        EXPECT_EQ(float(fixed), p.red * 32768.0f) << v;
        EXPECT_EQ(fixed, (v * 32768 + 254) / 255) << v;
        EXPECT_EQ(store_8bit(float(fixed) / 32768.0f), v) << v;
        if (v > 0) {
            // One fixed-point step lower must store below v, which makes the read value the
            // smallest that survives.
            EXPECT_LT(store_8bit(float(fixed - 1) / 32768.0f), v) << v;
        }
    }
}
