/*
 * Checks the default ParameterRecord and the table of 49 scripted settings, which maps field
 * names, four-character keys and types onto record fields. init_record and load_defaults fill the
 * record, and setting_value / set_setting_value convert values through the table by each setting's
 * type. set_text copies names into the fixed-size text buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "hostapi/four_char_code.h"
#include "settings/parameter_record.h"
#include "settings/settings_table.h"

using namespace lumenfold;

TEST(ParameterRecord, InitRecordGivesEveryDefault) {
    ParameterRecord record;
    // Every byte starts as 0xA5, so any field init_record leaves unset would show up as garbage.
    std::memset(&record, 0xA5, sizeof record);
    init_record(record);

    for (const SettingInfo& info : scripted_settings()) {
        EXPECT_FLOAT_EQ(float(setting_value(record, info)), float(info.default_value))
            << info.field;
    }
    // A few defaults read straight from the record, so a wrong offset in the table shows.
    EXPECT_EQ(record.sun_red, 0x8E00);
    // Colours are stored as 16-bit words, so 64 becomes 64 << 8 = 0x4000.
    EXPECT_EQ(record.halo_blue, 64 << 8);
    EXPECT_EQ(record.sun_radius, 38);
    EXPECT_EQ(record.random_seed, 203);
    EXPECT_EQ(record.sun_type, int32_t(SunType::normal));
    EXPECT_EQ(record.glue, 1);
    EXPECT_FLOAT_EQ(record.flare_x, -0.3f);
    EXPECT_FLOAT_EQ(record.y_center, 0.5f);
    EXPECT_NEAR(record.flare_z, 0.9368, 1e-4);
    EXPECT_EQ(record.spike_z, 0.0f);
    // The first spare colour takes the halo colour as its default.
    EXPECT_EQ(record.spare_color_1[0], record.halo_red);
    EXPECT_EQ(record.spare_color_1[2], record.halo_blue);
    EXPECT_STREQ(record.settings_name, "Lumenfold settings");
    EXPECT_EQ(record.render_scale, 1);
    EXPECT_EQ(record.render_target, 0);
    EXPECT_EQ(record.host_preview_available, 0);
}

// load_defaults resets settings such as the radius (99 back to 38). It leaves the settings name
// and the second spare colour as they were.
TEST(ParameterRecord, LoadDefaultsKeepsNameAndSecondSpareColour) {
    ParameterRecord record{};
    set_text(record.settings_name, "my sun");
    record.spare_color_2[1] = 0x1200;
    record.sun_radius = 99;
    load_defaults(record);
    EXPECT_STREQ(record.settings_name, "my sun");
    EXPECT_EQ(record.spare_color_2[1], 0x1200);
    EXPECT_EQ(record.sun_radius, 38);
}

TEST(SettingsTable, HoldsTheFortyNineKeysInOrder) {
    const auto settings = scripted_settings();
    ASSERT_EQ(settings.size(), 49u);
    EXPECT_EQ(settings.front().key, four_char_code("0001"));
    EXPECT_EQ(settings[34].key, four_char_code("suky"));
    EXPECT_EQ(settings[35].key, four_char_code("sgky"));
    EXPECT_EQ(settings.back().key, four_char_code("0051"));
    EXPECT_STREQ(settings[40].name, "spike detail "); // the scripting name ends in a space
    // These keys fall in the numbered range but no table entry uses them.
    for (uint32_t unused : {four_char_code("0035"), four_char_code("0036"), four_char_code("0044"),
                            four_char_code("0047")}) {
        for (const SettingInfo& info : settings) {
            EXPECT_NE(info.key, unused) << info.field;
        }
    }
    ASSERT_NE(find_setting("flare_count"), nullptr);
    EXPECT_EQ(find_setting("flare_count")->key, four_char_code("0029"));
    EXPECT_EQ(find_setting("no_such_setting"), nullptr);
}

// Reading back checks each type's conversion. A colour is scaled by 256 and cut to 16 bits.
// vortices 7 reads as 1. An integer of 1e12 saturates at 2147483647, and NaN stores as 0.
TEST(SettingsTable, StoresValuesByType) {
    ParameterRecord record{};
    struct Case {
        const char* field;
        double value;
        double read_back;
    } cases[] = {
        {"sun_red", 255, 255},  {"sun_red", 300, 44}, // 300 × 256 kept to 16 bits
        {"vortices", 7, 1},     {"monopoles", 0, 0},      {"sun_radius", 1e12, 2147483647},
        {"sun_radius", NAN, 0}, {"x_center", 0.25, 0.25}, {"glue", 19, 19},
    };
    for (const Case& c : cases) {
        const SettingInfo* info = find_setting(c.field);
        ASSERT_NE(info, nullptr) << c.field;
        set_setting_value(record, *info, c.value);
        EXPECT_EQ(setting_value(record, *info), c.read_back) << c.field << " = " << c.value;
    }
    // 255 × 256 = 0xFF00, and 300 × 256 = 0x12C00, cut to 0x2C00.
    set_setting_value(record, *find_setting("sun_red"), 255);
    EXPECT_EQ(record.sun_red, 0xFF00);
    set_setting_value(record, *find_setting("sun_red"), 300);
    EXPECT_EQ(record.sun_red, 0x2C00);
}

TEST(ParameterRecord, SetTextCutsToTheBuffer) {
    ParameterRecord record{};
    std::string long_name(400, 'x');
    set_text(record.settings_name, long_name.c_str());
    // The 400 characters are cut to kTextBytes - 1, leaving room for the terminating zero.
    EXPECT_EQ(std::strlen(record.settings_name), kTextBytes - 1);
}
