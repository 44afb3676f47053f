/*
 * Exercises the in-process filter host through its FilterRecord. Each test fills the record's
 * request fields (rectangles, plane ranges and 16.16 sampling rates), calls advance_state, and
 * then checks the buffers the host publishes in the same record. Input is sampled at the rate with
 * edge pixels repeated, while the mask reads zero outside the image. Output is either the image's
 * own rows or a copy that the next advance writes back, so requests, writes and advances must come
 * in that order. Handle and descriptor procedures are reached through function tables in the
 * record, and each takes the host as its first argument.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hosts/inprocess/filter_host.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Fills the input request and gives the mask the same rate. Rates are fixed point with 65536 as
// one image pixel per sample, so rate 2 steps two pixels per sample.
void set_in(FilterRecord& r, Rect16 rect, int16_t lo, int16_t hi, int32_t rate = 1) {
    r.inRect = rect;
    r.inLoPlane = lo;
    r.inHiPlane = hi;
    r.inputRate = rate * 65536;
    r.maskRate = rate * 65536;
}

// Each pixel records its own coordinates: plane 0 holds x, plane 1 holds y and plane 2 a constant
// 9, so any served byte shows which image pixel it came from. The values fit u8 only while w and h
// stay at most 256.
HostImage numbered_image(int32_t w, int32_t h) {
    HostImage image = HostImage::make(w, h, 3, false, SampleType::u8);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            image.set_sample(x, y, 0, float(x));
            image.set_sample(x, y, 1, float(y));
            image.set_sample(x, y, 2, 9);
        }
    }
    return image;
}

} // namespace

TEST(InProcessHost, ServesInputAtTheRateWithEdgesRepeated) {
    HostImage image = numbered_image(10, 8);
    FilterHost host(image);
    FilterRecord& r = host.record();
    // Rect16 reads here as top, left, bottom, right with the far sides exclusive: 4 rows from 2
    // and 4 columns from 3. At rate 2, sample column 3 and row 2 map to pixel (6, 4).
    set_in(r, {2, 3, 6, 7}, 0, 1, 2); // 4 × 4 samples of the half-size image
    ASSERT_EQ(host.advance_state(), 0);
    ASSERT_NE(r.inData, nullptr);
    // Two one-byte planes per sample and four samples a row, with no padding.
    EXPECT_EQ(r.inRowBytes, 4 * 2);
    const auto* in = static_cast<const uint8_t*>(r.inData);
    // Sample (0, 0) is image pixel (6, 4); sample (3, 3) would be (12, 10): repeated edge (9, 7).
    EXPECT_EQ(in[0], 6);
    EXPECT_EQ(in[1], 4);
    // Byte 30 is 3 rows of 8 bytes plus 3 samples of 2 bytes. Its pixel (12, 10) is clamped to the
    // last column 9 and the last row 7 of the 10 × 8 image.
    EXPECT_EQ(in[3 * 8 + 3 * 2], 9);
    EXPECT_EQ(in[3 * 8 + 3 * 2 + 1], 7);
}

// Whole pixels inside the image are served in place: the module reads and writes the image's
// own rows. Anything else (some planes only, a rectangle reaching outside the image) is a copy
// that starts as the image and is written back at the next advance.
TEST(InProcessHost, ServesWholePixelsInPlaceAndWritesCopiesBackAtTheNextAdvance) {
    struct Case {
        const char* name;
        Rect16 rect;
        int16_t lo, hi;
        bool in_place;
    };
    // Only the first case is whole pixels inside the image; the plane subset and the rectangle
    // starting at column -1 both force a copy.
    const Case cases[] = {{"whole pixels inside", {1, 1, 3, 3}, 0, 2, true},
                          {"two planes of three", {1, 1, 3, 3}, 0, 1, false},
                          {"reaching past the left edge", {1, -1, 3, 3}, 0, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image = numbered_image(10, 8);
        FilterHost host(image);
        FilterRecord& r = host.record();
        r.outRect = c.rect;
        r.outLoPlane = c.lo;
        r.outHiPlane = c.hi;
        set_in(r, c.rect, c.lo, c.hi);
        ASSERT_EQ(host.advance_state(), 0);
        // Pixel (1, 1) of the image, in the buffers.
        const int32_t at = (1 - c.rect.left) * (c.hi - c.lo + 1);
        auto* out = static_cast<uint8_t*>(r.outData) + r.outRowBytes * (1 - c.rect.top) + at;
        const auto* in =
            static_cast<const uint8_t*>(r.inData) + r.inRowBytes * (1 - c.rect.top) + at;
        EXPECT_EQ(in[0], 1);
        EXPECT_EQ(out[0], 1); // starts as the image
        // Plane 1 holds y = 1, and it is served in both plane ranges because lo is 0 in all cases.
        EXPECT_EQ(out[1], 1);
        EXPECT_EQ(in == image.pixel(1, 1), c.in_place);
        EXPECT_EQ(out == image.pixel(1, 1), c.in_place);
        // Only the in-place buffer reaches the image now; a copy changes nothing until the next
        // advance.
        out[0] = 200;
        EXPECT_EQ(image.sample(1, 1, 0), c.in_place ? 200.0f : 1.0f);
        // An empty request replaces the previous one, and this advance writes the copies back.
        r.outRect = {0, 0, 0, 0};
        set_in(r, {0, 0, 0, 0}, 0, 2);
        ASSERT_EQ(host.advance_state(), 0);
        EXPECT_EQ(image.sample(1, 1, 0), 200.0f);
        // Write-back keeps the untouched plane and the neighbouring pixel as they were.
        EXPECT_EQ(image.sample(1, 1, 1), 1.0f);
        EXPECT_EQ(image.sample(2, 1, 0), 2.0f);
    }
}

TEST(InProcessHost, RefusesBadRequests) {
    HostImage image = numbered_image(10, 8);
    FilterHost host(image);
    FilterRecord& r = host.record();
    set_in(r, {0, 0, 2, 2}, 0, 3); // plane 3 of a 3-plane image
    EXPECT_EQ(host.advance_state(), kErrHostBadRequest);
    set_in(r, {0, 0, 2, 2}, 0, 2);
    r.inputRate = 98304; // 1.5
    EXPECT_EQ(host.advance_state(), kErrHostBadRequest);
    // The widest possible rectangle, 65535 samples a side over three planes, is answered with
    // kErrMemoryFull rather than kErrHostBadRequest.
    set_in(r, {-32768, -32768, 32767, 32767}, 0, 2);
    EXPECT_EQ(host.advance_state(), kErrMemoryFull);
}

TEST(InProcessHost, ServesTheMaskAtItsRateAndNothingOutsideTheImage) {
    HostImage image = numbered_image(4, 4);
    HostOptions options;
    options.mask.assign(16, 0);
    // Only pixel (2, 2) is selected.
    options.mask[2 * 4 + 2] = 128;
    FilterHost host(image, options);
    FilterRecord& r = host.record();
    EXPECT_TRUE(r.haveMask);
    // Supplying a mask in the options makes the record report a selection.
    EXPECT_EQ(r.filterCase, kFilterCaseFlatImageWithSelection);
    set_in(r, {0, 0, 3, 3}, 0, 2, 2);
    r.maskRect = {0, 0, 3, 3};
    ASSERT_EQ(host.advance_state(), 0);
    const auto* mask = static_cast<const uint8_t*>(r.maskData);
    // Three samples a row at rate 2, one byte each.
    EXPECT_EQ(r.maskRowBytes, 3);
    EXPECT_EQ(mask[1 * 3 + 1], 128); // image pixel (2, 2)
    EXPECT_EQ(mask[2 * 3 + 2], 0);   // image pixel (4, 4): outside
}

TEST(InProcessHost, HandleAllocationCanBeMadeToFail) {
    HostImage image = numbered_image(4, 4);
    FilterHost host(image);
    HandleProcs& procs = *host.record().handleProcs;
    // One allocation is allowed, and after that newProc returns null.
    host.fail_handles_after(1);
    HostHandle first = procs.newProc(&host, 10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(procs.newProc(&host, 10), nullptr);
    EXPECT_EQ(procs.getSizeProc(&host, first), 10);
    procs.disposeProc(&host, first);
    // The refused allocation left nothing live, so disposing the one handle brings the count to
    // zero.
    EXPECT_EQ(host.live_handles(), 0);
}

TEST(InProcessHost, DescriptorsRoundTripThroughTheProcedures) {
    HostImage image = numbered_image(4, 4);
    FilterHost host(image);
    DescriptorParameters& d = *host.record().descriptorParameters;
    WriteDescriptorRef w = d.writeDescriptorProcs->openWriteDescriptor(&host);
    const double x = 0.25;
    d.writeDescriptorProcs->putInteger(&host, w, four_char_code("0014"), 70);
    d.writeDescriptorProcs->putFloat(&host, w, four_char_code("0050"), &x);
    d.writeDescriptorProcs->putBoolean(&host, w, four_char_code("0021"), true);
    d.writeDescriptorProcs->putEnumerated(&host, w, four_char_code("suty"), four_char_code("suty"),
                                          four_char_code("su03"));
    HostHandle written = nullptr;
    ASSERT_EQ(d.writeDescriptorProcs->closeWriteDescriptor(&host, w, &written), 0);
    ASSERT_NE(written, nullptr);

    // The zero ends the key list. The third key is never written, so closing the reader must
    // report it missing.
    const uint32_t keys[] = {four_char_code("0014"), four_char_code("0050"), four_char_code("0099"),
                             0};
    ReadDescriptorRef rd = d.readDescriptorProcs->openReadDescriptor(&host, written, keys);
    ASSERT_NE(rd, nullptr);
    uint32_t key, type;
    int32_t flags, integer;
    double number;
    bool flag;
    uint32_t enum_type, enum_value;
    // getKey walks the keys in the order they were written.
    ASSERT_TRUE(d.readDescriptorProcs->getKey(&host, rd, &key, &type, &flags));
    EXPECT_EQ(key, four_char_code("0014"));
    EXPECT_EQ(type, kDescTypeInteger);
    // A request for the wrong type is refused without consuming the value, so the integer can
    // still be read next.
    EXPECT_EQ(d.readDescriptorProcs->getFloat(&host, rd, &number), kErrHostBadRequest);
    ASSERT_EQ(d.readDescriptorProcs->getInteger(&host, rd, &integer), 0);
    EXPECT_EQ(integer, 70);
    ASSERT_TRUE(d.readDescriptorProcs->getKey(&host, rd, &key, &type, &flags));
    ASSERT_EQ(d.readDescriptorProcs->getFloat(&host, rd, &number), 0);
    EXPECT_EQ(number, 0.25);
    // Keys absent from the requested list are still returned by the walk.
    ASSERT_TRUE(d.readDescriptorProcs->getKey(&host, rd, &key, &type, &flags));
    ASSERT_EQ(d.readDescriptorProcs->getBoolean(&host, rd, &flag), 0);
    EXPECT_TRUE(flag);
    ASSERT_TRUE(d.readDescriptorProcs->getKey(&host, rd, &key, &type, &flags));
    ASSERT_EQ(d.readDescriptorProcs->getEnumerated(&host, rd, &enum_type, &enum_value), 0);
    EXPECT_EQ(enum_value, four_char_code("su03"));
    // All four written keys have been read, so the walk ends.
    EXPECT_FALSE(d.readDescriptorProcs->getKey(&host, rd, &key, &type, &flags));
    // "0099" was asked for and never seen.
    EXPECT_EQ(d.readDescriptorProcs->closeReadDescriptor(&host, rd), kErrMissingParameter);
    // The reader counts as closed even though close reported an error.
    EXPECT_EQ(host.descriptors().readers_open, 0);
    // The written handle stays with the caller and goes back through the handle procedures.
    host.record().handleProcs->disposeProc(&host, written);
}
