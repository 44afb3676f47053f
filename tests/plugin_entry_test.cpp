#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hosts/inprocess/filter_host.h"
#include "settings/settings_file.h"
#include "tests/test_support.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Drives the built module through PluginMain, loaded as a paint program loads it.
class PluginEntry : public ::testing::Test {
protected:
    static PluginMainProc entry() { return lumenfold::testing::plugin_entry(); }

    static HostImage gradient(int32_t w, int32_t h, int32_t colour_planes = 3, bool alpha = false,
                              SampleType type = SampleType::u8) {
        HostImage image = HostImage::make(w, h, colour_planes, alpha, type);
        const float top = type == SampleType::u8 ? 255 : type == SampleType::u16 ? 32768 : 1;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t p = 0; p < image.planes(); ++p) {
                    const float v = float((x * 7 + y * 3 + p * 50) % 256) / 255.0f * top;
                    image.set_sample(x, y, p, type == SampleType::f32 ? v : float(int(v)));
                }
            }
        }
        return image;
    }
};

} // namespace

TEST_F(PluginEntry, PrepareLowersMaxSpaceToTwoTilesOfEveryPlane) {
    {
        HostImage image = HostImage::make(1000, 800, 3, false, SampleType::u8);
        FilterHost host(image);
        host.record().maxSpace = 10 << 20;
        ASSERT_EQ(host.call(entry(), kSelectorPrepare), 0);
        EXPECT_EQ(host.record().maxSpace, 393216);
        // n = max(2 × (1000 + 4), 3 × 1000 + 2184) = 5184 cells of 36 bytes, plus 1032.
        EXPECT_EQ(host.record().bufferSpace, 36 * 5184 + 1032);
    }
    for (int32_t offered : {60000, 40000}) {
        HostImage image = HostImage::make(100, 50, 3, true, SampleType::u8);
        HostOptions options;
        options.mask.assign(100 * 50, 255);
        FilterHost host(image, options);
        host.record().maxSpace = offered;
        ASSERT_EQ(host.call(entry(), kSelectorPrepare), 0);
        EXPECT_EQ(host.record().maxSpace, std::min(offered, 50000)); // 2 × 50 × 100 × 5
    }
}

TEST_F(PluginEntry, SelectorsThatNeedTheBlocksFailWithoutThem) {
    HostImage image = HostImage::make(16, 16, 3, false, SampleType::u8);
    FilterHost host(image);
    EXPECT_EQ(host.call(entry(), kSelectorStart), kErrBadParameters);
    EXPECT_EQ(host.call(entry(), kSelectorFinish), kErrBadParameters);
    EXPECT_EQ(host.call(entry(), kSelectorContinue), 0);
    EXPECT_EQ(host.live_handles(), 0);
    EXPECT_EQ(host.advance_count(), 0);
}

TEST_F(PluginEntry, HostOutOfMemoryGivesMemoryFull) {
    for (int32_t successes : {0, 1}) {
        HostImage image = HostImage::make(16, 16, 3, false, SampleType::u8);
        FilterHost host(image);
        host.fail_handles_after(successes);
        EXPECT_EQ(host.call(entry(), kSelectorParameters), kErrMemoryFull) << successes;
        EXPECT_EQ(host.call(entry(), kSelectorPrepare), kErrMemoryFull) << successes;
        EXPECT_FALSE(host.any_handle_locked());
    }
}

TEST_F(PluginEntry, UnknownSelectorLeavesTheResultAndUnlocksTheBlocks) {
    HostImage image = HostImage::make(16, 16, 3, false, SampleType::u8);
    FilterHost host(image);
    ASSERT_EQ(host.call(entry(), kSelectorParameters), 0);
    EXPECT_EQ(host.live_handles(), 2); // the parameter block and the working context
    EXPECT_FALSE(host.any_handle_locked());
    EXPECT_EQ(host.call(entry(), 9, 77), 77);
    EXPECT_EQ(host.call(entry(), -1, -5), -5);
    EXPECT_FALSE(host.any_handle_locked());
}

TEST_F(PluginEntry, AboutTouchesNoBlock) {
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    FilterHost host(image);
    EXPECT_EQ(host.call(entry(), kSelectorAbout), 0);
    EXPECT_EQ(host.live_handles(), 0);
}

// The tests run without a display: a run that asks for the dialog is refused, and the image
// stays as it was.
TEST_F(PluginEntry, ARunThatAsksForTheDialogWithoutADisplayIsRefused) {
    HostImage image = gradient(300, 200);
    const HostImage before = image;
    FilterHost host(image);
    const RunOutcome outcome = host.run(entry());
    EXPECT_EQ(outcome.start, kResultRefused);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(host.advance_count(), 0);
    EXPECT_EQ(image.bytes, before.bytes);
}

TEST_F(PluginEntry, RepeatedRunRendersWithoutTheDialog) {
    struct Case {
        int32_t colour_planes;
        bool alpha;
        SampleType type;
        bool big_document;
        bool descriptors;
    } cases[] = {
        {3, false, SampleType::u8, false, true},
        {1, false, SampleType::u16, true, false},
        {3, true, SampleType::f32, false, true},
    };
    for (const Case& c : cases) {
        lumenfold::testing::OwnFiles files; // no last-used settings from elsewhere
        HostImage image = gradient(600, 300, c.colour_planes, c.alpha, c.type);
        const HostImage before = image;
        HostOptions options;
        options.big_document = c.big_document;
        options.descriptors = c.descriptors;
        FilterHost host(image, options);
        ASSERT_EQ(host.run(entry()).start, kResultRefused);

        // The host repeats the filter: without descriptors the missing Parameters call leaves
        // the dialog unrequested; with them the play information says "no dialog".
        RunOptions repeat;
        repeat.parameters = false;
        repeat.play_info = kPlayNoDialog;
        const RunOutcome outcome = host.run(entry(), repeat);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.continues, 1); // Continue asks for nothing more
        // Two tile requests per job of the 3 × 2 tiling, plus the host's one before Continue.
        EXPECT_EQ(host.advance_count(), 13);
        ASSERT_FALSE(host.progress().empty());
        EXPECT_EQ(host.progress().front().done, 2);
        EXPECT_EQ(host.progress().back().total, 6);
        EXPECT_NE(image.bytes, before.bytes); // the sun is drawn
        EXPECT_FALSE(host.any_handle_locked());
        EXPECT_EQ(host.descriptors().recorded.has_value(), c.descriptors);
    }
}

TEST_F(PluginEntry, ReplaysAndRecordsScriptingParameters) {
    HostImage image = gradient(64, 64);
    FilterHost host(image);
    DescriptorValue radius;
    radius.key = four_char_code("0014");
    radius.type = kDescTypeInteger;
    radius.integer = 70;
    host.descriptors().recorded = Descriptor{radius};
    RunOptions replay;
    replay.play_info = kPlayNoDialog;
    ASSERT_EQ(host.run(entry(), replay).result, 0);

    // Finish recorded every setting: the replayed radius and the defaults.
    ASSERT_TRUE(host.descriptors().recorded.has_value());
    const Descriptor& recorded = *host.descriptors().recorded;
    ASSERT_EQ(recorded.size(), 49u);
    EXPECT_EQ(recorded[0].key, four_char_code("0001"));
    EXPECT_EQ(recorded[0].integer, 142);
    EXPECT_EQ(recorded[13].key, four_char_code("0014"));
    EXPECT_EQ(recorded[13].integer, 70);
    EXPECT_EQ(recorded[34].key, four_char_code("suty"));
    EXPECT_EQ(recorded[34].enum_value, four_char_code("su01"));
    EXPECT_EQ(recorded[35].enum_value, four_char_code("sg01"));
    EXPECT_EQ(host.live_handles(), 2); // only the two persistent blocks remain

    // With the dialog asked for and no display to show it on, the replay is refused.
    replay.play_info = kPlayDisplayDialog;
    EXPECT_EQ(host.run(entry(), replay).start, kResultRefused);
}

TEST_F(PluginEntry, RefusesHostsAndImagesItCannotWorkWith) {
    struct Case {
        bool advance_state;
        int16_t mode;
    } cases[] = {{false, 0}, {true, kModeMultichannel}, {true, 4 /* CMYK */}};
    for (const Case& c : cases) {
        HostImage image = gradient(32, 32);
        HostOptions options;
        options.advance_state = c.advance_state;
        options.image_mode = c.mode;
        FilterHost host(image, options);
        RunOptions run;
        run.parameters = false;
        EXPECT_EQ(host.run(entry(), run).start, kResultRefused);
        EXPECT_EQ(host.advance_count(), 0);
    }
}

TEST_F(PluginEntry, WorkingBuffersThatCannotBeAllocatedGiveThree) {
    HostImage image = gradient(32, 32);
    HostOptions options;
    options.big_document = true;
    FilterHost host(image, options);
    // A document a billion pixels wide: its working buffer cannot be had.
    host.record().bigDocumentData->filterRect32 = {0, 0, 32, 1 << 30};
    ASSERT_EQ(host.call(entry(), kSelectorPrepare), 0);
    EXPECT_EQ(host.call(entry(), kSelectorStart), kResultBuffersFailed);
    EXPECT_EQ(host.advance_count(), 0);
    const Rect32& in = host.record().bigDocumentData->inRect32;
    EXPECT_EQ(in.right - in.left, 0); // nothing requested
    EXPECT_EQ(host.record().bufferSpace, INT32_MAX);
}

TEST_F(PluginEntry, BlocksOfAnotherSizeAreRefused) {
    HostImage image = gradient(32, 32);
    FilterHost host(image);
    HandleProcs& procs = *host.record().handleProcs;
    host.record().parameters = procs.newProc(&host, 100); // not this plug-in's block
    host.data_slot() = reinterpret_cast<intptr_t>(procs.newProc(&host, 100));
    EXPECT_EQ(host.call(entry(), kSelectorPrepare), kErrBadParameters);
    EXPECT_EQ(host.call(entry(), kSelectorStart), kErrBadParameters);
}

namespace {

// The settings as a settings file keeps them: the centre in steps of 1/65536, directions in
// hundredths.
ParameterRecord through_file(const ParameterRecord& settings) {
    const std::vector<uint8_t> bytes = encode_settings(settings, nullptr);
    ParameterRecord back = lumenfold::testing::default_params();
    EXPECT_EQ(decode_settings(bytes.data(), bytes.size(), &back, nullptr), kFileOk);
    return back;
}

HostImage replayed(const ParameterRecord& settings) {
    return lumenfold::testing::render_replayed(settings, 160, 100);
}

// Renders on a host without descriptors: the run after the refused first one.
HostImage without_descriptors() {
    HostImage image = HostImage::make(160, 100, 3, false, SampleType::u8);
    HostOptions options;
    options.descriptors = false;
    FilterHost host(image, options);
    EXPECT_EQ(host.run(lumenfold::testing::plugin_entry()).start, kResultRefused);
    RunOptions repeat;
    repeat.parameters = false;
    EXPECT_EQ(host.run(lumenfold::testing::plugin_entry(), repeat).result, 0);
    return image;
}

} // namespace

TEST_F(PluginEntry, RecordedSettingsReplayToTheSamePixels) {
    lumenfold::testing::OwnFiles files;
    ParameterRecord settings = lumenfold::testing::default_params();
    settings.sun_radius = 70;
    settings.glue = 10;
    HostImage first = HostImage::make(160, 100, 3, false, SampleType::u8);
    FilterHost host(first);
    host.descriptors().recorded = descriptor_from_settings(settings);
    RunOptions run;
    run.play_info = kPlayNoDialog;
    ASSERT_EQ(host.run(entry(), run).result, 0);

    // "Repeat filter": the descriptor recorded at Finish, played back on a fresh image.
    HostImage second = HostImage::make(160, 100, 3, false, SampleType::u8);
    FilterHost again(second);
    again.descriptors().recorded = host.descriptors().recorded;
    ASSERT_EQ(again.run(entry(), run).result, 0);
    EXPECT_EQ(second.bytes, first.bytes);
}

TEST_F(PluginEntry, LastUsedSettingsStartTheNextRun) {
    lumenfold::testing::OwnFiles files;
    ParameterRecord settings = lumenfold::testing::default_params();
    settings.sun_radius = 70;
    settings.sun_type = 3;
    replayed(settings); // leaves them as the last-used file
    EXPECT_TRUE(std::filesystem::exists(files.path + "/Lumenfold cached settings D"));
    EXPECT_EQ(without_descriptors().bytes, replayed(through_file(settings)).bytes);

    // A last-used file that is not a settings file leaves the defaults.
    std::ofstream(files.path + "/Lumenfold cached settings D") << "not a settings file";
    const HostImage defaults = replayed(lumenfold::testing::default_params());
    std::ofstream(files.path + "/Lumenfold cached settings D") << "not a settings file";
    EXPECT_EQ(without_descriptors().bytes, defaults.bytes);
    // Stray files of a crashed run do not disturb the next one.
    std::ofstream(files.path + "/Lumenfold cached settings D.tmp-1") << "stray";
    std::ofstream(files.path + "/Lumenfold memdot map 2") << "garbage";
    std::ofstream(files.path + "/Lumenfold cached settings D") << "not a settings file";
    EXPECT_EQ(without_descriptors().bytes, defaults.bytes);
}
