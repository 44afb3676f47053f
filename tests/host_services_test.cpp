/*
 * Exercises the plugin's host-service helpers against the in-process FilterHost. Each test makes a
 * small HostImage, wraps it in a FilterHost built from HostOptions and calls a helper on
 * host.record(). It then checks the FilterRecord fields the helper set, or the counters the host
 * kept: advance calls, progress reports and live handles. Covered are tile requests in 16- and
 * 32-bit coordinates, image kinds, preview support, 8-bit preview conversion, plane fetching, host
 * colours, progress and handle memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hosts/inprocess/filter_host.h"
#include "plugin/host_services.h"
#include "settings/parameter_record.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Big documents keep the rect in bigDocumentData's 32-bit copy. Reading whichever copy the record
// uses, in top, left, bottom, right order, lets one expectation cover both paths.
PixelRect in_rect(const FilterRecord& r) {
    if (uses_32bit_coordinates(r)) {
        const Rect32& q = r.bigDocumentData->inRect32;
        return {q.top, q.left, q.bottom, q.right};
    }
    return {r.inRect.top, r.inRect.left, r.inRect.bottom, r.inRect.right};
}

// init_record fills the defaults first, so only scale and pan differ from a fresh record.
ParameterRecord params_at_scale(int32_t scale, int32_t pan_x = 0, int32_t pan_y = 0) {
    ParameterRecord params{};
    init_record(params);
    params.render_scale = scale;
    params.pan_x = pan_x;
    params.pan_y = pan_y;
    return params;
}

} // namespace

TEST(HostServices, TileRequestShiftsByTheAreaOriginAndPanAtTheScale) {
    for (bool big : {false, true}) {
        HostImage image = HostImage::make(200, 100, 3, false, SampleType::u8);
        HostOptions options;
        options.big_document = big;
        options.filter_rect = PixelRect{10, 20, 90, 180}; // floatCoord (10, 20)
        FilterHost host(image, options);
        FilterRecord& record = host.record();

        // The area origin (10, 20) is divided by the scale, giving (5, 10), and the 64 × 64 tile
        // is added to give {5, 10, 69, 74}. The rates hold the scale 2 in 16.16 fixed point.
        request_tile(record, params_at_scale(2), {0, 0, 64, 64});
        EXPECT_EQ(in_rect(record), (PixelRect{5, 10, 69, 74})) << "big " << big;
        EXPECT_EQ(record.inputRate, 2 * 65536);
        EXPECT_EQ(record.maskRate, 2 * 65536);
        EXPECT_EQ(record.inLoPlane, 0);
        EXPECT_EQ(record.inHiPlane, 2);
        EXPECT_EQ(record.outHiPlane, 2);
        EXPECT_EQ(record.inputPadding, kPaddingReplicateEdges);
        EXPECT_EQ(record.outPostDummyPlanes, 0);

        // Pan is divided by the scale too: pan_y 8 adds 4 to the top and pan_x 30 adds 15 to the
        // left, giving {9, 25, 73, 89}.
        request_tile(record, params_at_scale(2, 30, 8), {0, 0, 64, 64});
        EXPECT_EQ(in_rect(record), (PixelRect{9, 25, 73, 89}));

        // Clearing the request leaves an empty input rect in either coordinate form.
        request_nothing(record);
        EXPECT_TRUE(in_rect(record).empty());
    }
}

TEST(HostServices, InputOnlyShrinksOutputToTheAreaCorner) {
    HostImage image = HostImage::make(50, 40, 1, false, SampleType::u8);
    HostOptions options;
    options.filter_rect = PixelRect{5, 6, 30, 40};
    FilterHost host(image, options);
    FilterRecord& record = host.record();
    // The input covers the tile from the area corner (5, 6) to (15, 16), while the output shrinks
    // to the single pixel (5, 6)–(6, 7) at that corner.
    request_input_only(record, params_at_scale(1), {0, 0, 10, 10});
    EXPECT_EQ(in_rect(record), (PixelRect{5, 6, 15, 16}));
    EXPECT_EQ(record.outRect.top, 5);
    EXPECT_EQ(record.outRect.left, 6);
    EXPECT_EQ(record.outRect.bottom, 6);
    EXPECT_EQ(record.outRect.right, 7);
}

TEST(HostServices, ImageKinds) {
    struct Case {
        int32_t colour_planes;
        bool alpha;
        SampleType type;
        PixelDepth depth;
        bool grey;
    } cases[] = {
        {1, false, SampleType::u8, PixelDepth::depth8, true},
        {3, false, SampleType::u8, PixelDepth::depth8, false},
        {1, true, SampleType::u16, PixelDepth::depth16, true},
        {3, true, SampleType::u16, PixelDepth::depth16, false},
        {3, false, SampleType::f32, PixelDepth::float32, false},
    };
    // In every case the transparency plane index equals the colour plane count, so alpha comes
    // right after the colour planes whether or not the image has alpha.
    for (const Case& c : cases) {
        HostImage image = HostImage::make(4, 4, c.colour_planes, c.alpha, c.type);
        FilterHost host(image);
        const ImageKind kind = image_kind(host.record());
        EXPECT_EQ(kind.depth, c.depth);
        EXPECT_EQ(kind.grey, c.grey);
        EXPECT_EQ(kind.editable_transparency, c.alpha);
        EXPECT_EQ(kind.transparency_plane, c.colour_planes);
    }
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    HostOptions cmyk;
    cmyk.image_mode = 4;
    // Image mode 4 yields no usable depth even over an 8-bit, three-plane buffer, while the
    // multichannel mode sets its own flag.
    EXPECT_EQ(image_kind(FilterHost(image, cmyk).record()).depth, PixelDepth::none);
    HostOptions multi;
    multi.image_mode = kModeMultichannel;
    EXPECT_TRUE(image_kind(FilterHost(image, multi).record()).multichannel);
}

TEST(HostServices, PreviewNeedsAdvanceDisplayAndSampling) {
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    // Default options allow a preview; turning off either sampling support or pixel display is
    // enough to refuse it.
    EXPECT_TRUE(host_can_preview(FilterHost(image).record()));
    HostOptions no_sampling;
    no_sampling.sampling_support = kSamplingNone;
    EXPECT_FALSE(host_can_preview(FilterHost(image, no_sampling).record()));
    HostOptions no_display;
    no_display.display_pixels = false;
    EXPECT_FALSE(host_can_preview(FilterHost(image, no_display).record()));
}

TEST(HostServices, PreviewSampleConversion) {
    // 32768 is full scale: 16384 gives 127.5, truncated to 127, and 65535 is capped at 255. Floats
    // clamp to 0..255, with 0.5 giving 127.
    EXPECT_EQ(preview_sample_16bit(32768), 255);
    EXPECT_EQ(preview_sample_16bit(16384), 127);
    EXPECT_EQ(preview_sample_16bit(0), 0);
    EXPECT_EQ(preview_sample_16bit(65535), 255);
    EXPECT_EQ(preview_sample_float(1.7f), 255);
    EXPECT_EQ(preview_sample_float(-0.2f), 0);
    EXPECT_EQ(preview_sample_float(0.5f), 127);
    // The 40-bit reciprocal is a hair above 255 / 32768: 257 gives 2 where the quotient is 1.99997.
    EXPECT_EQ(preview_sample_16bit(257), 2);
    uint8_t previous = 0;
    // Over the whole 0..32768 range the result never falls as v grows and is never more than 1
    // above the exact floor of v × 255 / 32768.
    for (uint32_t v = 0; v <= 32768; ++v) {
        const uint8_t s = preview_sample_16bit(uint16_t(v));
        ASSERT_GE(s, previous) << v;
        ASSERT_LE(s - v * 255 / 32768, 1u) << v;
        previous = s;
    }
}

TEST(HostServices, FetchPlanesCopiesEachPlaneAtTheScale) {
    HostImage image = HostImage::make(8, 6, 3, false, SampleType::u16);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            image.set_sample(x, y, 0, float(x * 4096));
            image.set_sample(x, y, 1, float(y * 4096));
            image.set_sample(x, y, 2, 32768);
        }
    }
    FilterHost host(image);
    std::vector<uint8_t> planes(3 * 4 * 3, 0);
    const PreviewBuffer preview{planes.data(), 4, 12, 3, 4, 3};
    // Scale 2 over the tile {0, 0, 3, 4} fills 3 rows of 4 pixels per plane, and the host counts
    // one advance per plane, three in all. Planes are 12 bytes apart and rows 4, so planes[2 × 4 +
    // 1] is row 2, column 1 of plane 0.
    ASSERT_EQ(fetch_planes_8bit(host.record(), params_at_scale(2), {0, 0, 3, 4}, preview), 0);
    EXPECT_EQ(host.advance_count(), 3);
    // Pixel (1, 2) of the half-size view is image pixel (2, 4).
    EXPECT_EQ(planes[2 * 4 + 1], preview_sample_16bit(2 * 4096));
    EXPECT_EQ(planes[12 + 2 * 4 + 1], preview_sample_16bit(4 * 4096));
    // Plane 2 holds 32768 everywhere, full scale, so it reads 255.
    EXPECT_EQ(planes[24 + 2 * 4 + 1], 255);
}

TEST(HostServices, HostColoursUseTheHighByte) {
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    HostOptions options;
    // Host colours are 16-bit and only the high byte counts: 0xFF00 is 1.0, and 0x80FF is 128 /
    // 255 with its low 0xFF dropped.
    options.foreground = {0xFF00, 0x80FF, 0x0000};
    FilterHost host(image, options);
    const PixelRGBA fg = foreground_color(host.record());
    EXPECT_EQ(fg.red, 1.0f);
    EXPECT_FLOAT_EQ(fg.green, 128.0f / 255.0f);
    EXPECT_EQ(fg.blue, 0.0f);
    EXPECT_EQ(fg.alpha, 1.0f);
    EXPECT_EQ(background_color(host.record()).red, 1.0f);
}

TEST(HostServices, ProgressNeverPassesTheTotal) {
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    FilterHost host(image);
    // Both reports fit done = min(index + 1, total): 0 of 6 is reported as 1, and 6 of 6 stays 6
    // rather than 7.
    report_progress(host.record(), 0, 6);
    report_progress(host.record(), 6, 6);
    ASSERT_EQ(host.progress().size(), 2u);
    EXPECT_EQ(host.progress()[0].done, 1);
    EXPECT_EQ(host.progress()[1].done, 6);
}

TEST(HostServices, HandlesWithAndWithoutTheHostsProcedures) {
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    for (bool procs : {true, false}) {
        HostOptions options;
        options.handle_procs = procs;
        FilterHost host(image, options);
        FilterRecord& record = host.record();
        EXPECT_EQ(handle_procs_usable(record), procs);
        // Handles work either way. Only with the host's procedures does the host count the
        // allocation as live, and disposing brings the count back to 0.
        HostHandle h = new_handle(record, 100);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(handle_size(record, h), 100);
        auto* bytes = static_cast<unsigned char*>(lock_handle(record, h));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 7, 100);
        unlock_handle(record, h);
        EXPECT_EQ(host.live_handles(), procs ? 1 : 0);
        dispose_handle(record, h);
        EXPECT_EQ(host.live_handles(), 0);
    }
    // A version-1 table with too few procedures is not used.
    FilterHost host(image);
    // A version-1 table is rejected with 4 procedures and accepted with 8.
    host.record().handleProcs->version = 1;
    host.record().handleProcs->numProcs = 4;
    EXPECT_FALSE(handle_procs_usable(host.record()));
    host.record().handleProcs->numProcs = 8;
    EXPECT_TRUE(handle_procs_usable(host.record()));
}
