/*
 * Exercises reading and writing the filter's scripting parameters against an in-process
 * FilterHost. ScriptFixture stores a recorded descriptor in the host and runs it with an entry
 * point that does nothing, so only the descriptor procs get prepared. scripting() then exposes the
 * host's record as a ScriptingHost. The tests cover how keys map onto ParameterRecord fields, how
 * the play information picks the dialog, how close errors surface, and how a written descriptor
 * reads back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hosts/inprocess/filter_host.h"
#include "settings/scripting.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Builds a descriptor entry of integer type under the four-character key, as the host would have
// recorded it.
DescriptorValue integer(const char (&key)[5], int32_t v) {
    DescriptorValue d;
    d.key = four_char_code(key);
    d.type = kDescTypeInteger;
    d.integer = v;
    return d;
}

// The enum type is always "suty", whatever the key, so a glue entry built here still carries the
// sun-type enum type.
DescriptorValue enumerated(const char (&key)[5], const char (&code)[5]) {
    DescriptorValue d;
    d.key = four_char_code(key);
    d.type = kDescTypeEnumerated;
    d.enum_type = four_char_code("suty");
    d.enum_value = four_char_code(code);
    return d;
}

// A host holding `recorded`, ready for a run with `play_info`.
struct ScriptFixture {
    // recorded is assigned before run() so that the descriptor parameters the run prepares hold
    // it. init_record comes last, so params starts from the defaults in every test.
    explicit ScriptFixture(std::optional<Descriptor> recorded, int16_t play_info = kPlayNoDialog,
                           uint32_t signature = four_char_code("LFih")) {
        HostOptions options;
        options.host_signature = signature;
        host = std::make_unique<FilterHost>(image, options);
        host->descriptors().recorded = std::move(recorded);
        host->run(nullptr_entry, RunOptions{false, play_info, 0}); // sets up the descriptor only
        init_record(params);
    }
    // Each call returns a fresh view onto the same host. The signature comes from the host's
    // record, so a signature passed to the fixture reaches has_recorded_parameters and
    // read_scripting_parameters through here.
    ScriptingHost scripting() {
        ScriptingHost s;
        s.descriptors = host->record().descriptorParameters;
        s.context = host.get();
        s.signature = host->record().hostSig;
        // The lambda captures nothing and gets the host back from its void* context, then hands
        // the handle to the host's own dispose proc.
        s.dispose = [](void* h, HostHandle handle) {
            static_cast<FilterHost*>(h)->record().handleProcs->disposeProc(h, handle);
        };
        s.dispose_context = host.get();
        return s;
    }
    // An entry point that does nothing, so that run() only prepares the descriptor.
    static void nullptr_entry(int16_t, void*, intptr_t*, int16_t* result) { *result = 1; }

    // A 4×4 image with 3 channels of 8-bit samples.
    HostImage image = HostImage::make(4, 4, 3, false, SampleType::u8);
    std::unique_ptr<FilterHost> host;
    ParameterRecord params{};
};

} // namespace

// Only the radius is present, yet the whole record must equal fresh defaults plus radius 70.
// sun_red, zeroed just below, must therefore come back at its default.
TEST(Scripting, DescriptorWithOnlyTheRadius) {
    ScriptFixture f(Descriptor{integer("0014", 70)});
    f.params.sun_red = 0; // a value the defaults will replace
    EXPECT_TRUE(has_recorded_parameters(f.scripting()));
    const ScriptRead read = read_scripting_parameters(f.scripting(), f.params, true);
    EXPECT_FALSE(read.show_dialog);
    EXPECT_EQ(read.close_result, 0); // missing keys (-1715) are no error
    ParameterRecord expected{};
    init_record(expected);
    expected.sun_radius = 70;
    EXPECT_EQ(std::memcmp(&f.params, &expected, sizeof expected), 0);
}

// 300 is scaled by 256 to 76800 (0x12C00) and kept to 16 bits, which leaves 0x2C00.
TEST(Scripting, ColourValuesKeepSixteenBits) {
    ScriptFixture f(Descriptor{integer("0001", 300)});
    read_scripting_parameters(f.scripting(), f.params, false);
    EXPECT_EQ(f.params.sun_red, 0x2C00);
}

// Neither the third argument nor an empty descriptor changes the outcome. The dialog shows only
// for kPlayDisplayDialog.
TEST(Scripting, PlayInformationDecidesTheDialog) {
    for (int16_t play : {kPlayNoDialog, kPlayDisplayDialog, kPlaySilent}) {
        for (bool before : {false, true}) {
            ScriptFixture f(Descriptor{}, play);
            EXPECT_EQ(read_scripting_parameters(f.scripting(), f.params, before).show_dialog,
                      play == kPlayDisplayDialog);
        }
    }
    // No descriptor at all: nothing is read, the play information still decides.
    ScriptFixture none(std::nullopt, kPlayNoDialog);
    EXPECT_FALSE(has_recorded_parameters(none.scripting()));
    EXPECT_FALSE(read_scripting_parameters(none.scripting(), none.params, true).show_dialog);
}

// A value stored under the table key "suky" is not picked up, so sun_type keeps 1. Under "suty",
// su03 gives 3.
TEST(Scripting, SunTypeIsCarriedUnderSuty) {
    ScriptFixture by_suky(Descriptor{enumerated("suky", "su03")});
    read_scripting_parameters(by_suky.scripting(), by_suky.params, false);
    EXPECT_EQ(by_suky.params.sun_type, 1);
    ScriptFixture by_suty(Descriptor{enumerated("suty", "su03"), enumerated("sgky", "sg99")});
    read_scripting_parameters(by_suty.scripting(), by_suty.params, false);
    EXPECT_EQ(by_suty.params.sun_type, 3);
    // sg99 is an unknown glue code, so glue becomes 0.
    EXPECT_EQ(by_suty.params.glue, 0); // a code the program does not know
}

// For either Paint Shop Pro signature the recorded radius is ignored and stays at the default 38.
// The dialog shows even though the play information says no dialog.
TEST(Scripting, PaintShopProHostsAreNotRead) {
    for (uint32_t sig : {kHostSignaturePSP8, kHostSignaturePSP9}) {
        ScriptFixture f(Descriptor{integer("0014", 70)}, kPlayNoDialog, sig);
        EXPECT_FALSE(has_recorded_parameters(f.scripting()));
        EXPECT_TRUE(read_scripting_parameters(f.scripting(), f.params, true).show_dialog);
        EXPECT_EQ(f.params.sun_radius, 38);
    }
}

// glue 0 has no code of its own, so it is written as kUnknownEnumCode and read back as 0. Every
// scripted setting must survive the round trip.
TEST(Scripting, WrittenDescriptorReadsBackAsTheSameSettings) {
    ScriptFixture f(std::nullopt);
    f.params.sun_red = colour_word(12);
    f.params.vortices = 0;
    f.params.flare_x = 0.75f;
    f.params.sun_type = 2;
    f.params.glue = 0; // unknown: written as "<NO>", read back as 0
    f.params.random_seed = 1999;
    ASSERT_EQ(write_scripting_parameters(f.scripting(), f.params), 0);
    DescriptorParameters& d = *f.host->record().descriptorParameters;
    ASSERT_NE(d.descriptor, nullptr);

    ParameterRecord read{};
    init_record(read);
    read_scripting_parameters(f.scripting(), read, false);
    for (const SettingInfo& info : scripted_settings()) {
        EXPECT_EQ(setting_value(read, info), setting_value(f.params, info)) << info.field;
    }
    EXPECT_EQ(enum_code(SettingType::glue, 0), kUnknownEnumCode);
    EXPECT_EQ(enum_code(SettingType::glue, 19), four_char_code("sg19"));
    EXPECT_EQ(enum_value(SettingType::sun_type, four_char_code("su02")), 2);

    // Writing again replaces the old descriptor and disposes of it.
    const int32_t handles = f.host->live_handles();
    // The handle count stays the same after a second write, so the new descriptor's handle was
    // matched by disposing of the old one.
    ASSERT_EQ(write_scripting_parameters(f.scripting(), f.params), 0);
    EXPECT_EQ(f.host->live_handles(), handles);
}

TEST(Scripting, CloseErrorsOtherThanMissingParametersAreReported) {
    ScriptFixture f(Descriptor{integer("0014", 70)});
    // The table is static because the lambda below cannot capture.
    static ReadDescriptorProcs failing;
    failing = *f.host->record().descriptorParameters->readDescriptorProcs;
    // The lambda first runs the host's real close so the reader is still released, then reports
    // -99. This works only because the host's own record keeps the real table, while the failing
    // one sits in a copy; pointing the record at it would make the lambda call itself.
    failing.closeReadDescriptor = [](void* host, ReadDescriptorRef reader) -> int16_t {
        static_cast<FilterHost*>(host)
            ->record()
            .descriptorParameters->readDescriptorProcs->closeReadDescriptor(host, reader);
        return -99;
    };
    ScriptingHost s = f.scripting();
    DescriptorParameters copy = *s.descriptors;
    copy.readDescriptorProcs = &failing;
    s.descriptors = &copy;
    const ScriptRead read = read_scripting_parameters(s, f.params, false);
    EXPECT_EQ(read.close_result, -99);
    // A failing close does not undo the values already read.
    EXPECT_EQ(f.params.sun_radius, 70);
}

// A descriptor is unusable when it is null, has version 1, or its read-proc table reports only 3
// procs.
TEST(Scripting, UnusableDescriptorBlocks) {
    ScriptFixture f(std::nullopt);
    DescriptorParameters d = *f.host->record().descriptorParameters;
    EXPECT_TRUE(descriptor_usable(&d));
    EXPECT_FALSE(descriptor_usable(nullptr));
    DescriptorParameters wrong_version = d;
    wrong_version.version = 1;
    EXPECT_FALSE(descriptor_usable(&wrong_version));
    ReadDescriptorProcs few = *d.readDescriptorProcs;
    few.numProcs = 3;
    DescriptorParameters short_table = d;
    short_table.readDescriptorProcs = &few;
    EXPECT_FALSE(descriptor_usable(&short_table));
}

// Indexes 13, 0 and 20 are the radius, a colour and vortices, all typed "long". The sun-type entry
// at 34 has key "suky" but terminology type "suty".
TEST(Scripting, TerminologyOfTheParameters) {
    const auto settings = scripted_settings();
    EXPECT_EQ(terminology_type(settings[13]), four_char_code("long")); // sun radius
    EXPECT_EQ(terminology_type(settings[0]), four_char_code("long"));  // a colour
    EXPECT_EQ(terminology_type(settings[20]), four_char_code("long")); // vortices
    EXPECT_EQ(terminology_type(settings[47]), four_char_code("doub")); // X center
    EXPECT_STREQ(settings[47].name, "X center");
    EXPECT_EQ(terminology_type(settings[34]), four_char_code("suty"));
    EXPECT_EQ(settings[34].key, four_char_code("suky"));
    EXPECT_EQ(terminology_type(settings[35]), four_char_code("sgty"));
    EXPECT_EQ(terminology_flags(settings[35]), 0xA000u);
    EXPECT_EQ(terminology_flags(settings[13]), 0x8000u);
    EXPECT_EQ(kEventCode, four_char_code("Fsol"));
}
