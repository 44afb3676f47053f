#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "settings/parameter_record.h"

namespace lumenfold {

// How a scripted setting is stored in the record and carried by scripts.
enum class SettingType : uint8_t {
    colour,   // component 0..255, stored as a colour word
    integer,  // signed 32-bit
    on_off,   // 0 or 1
    floating, // 32-bit float
    sun_type, // enumeration 1..3
    glue,     // enumeration 1..19
};

// One scripted setting. The table of all 49 drives the defaults, the scripting keys, the
// command-line names and the ranges the dialog offers.
struct SettingInfo {
    const char* field; // the setting's name in code and on the command line: "sun_radius"
    uint32_t key;      // scripting key: "0014"
    const char* name;  // scripting name: "sun radius"
    SettingType type;
    double default_value;
    double minimum; // the range the dialog offers
    double maximum;
    size_t offset; // where the value lives in ParameterRecord
};

// The 49 scripted settings, in the order of their keys.
std::span<const SettingInfo> scripted_settings();

// The setting with this field name, or nullptr.
const SettingInfo* find_setting(std::string_view field);

// A setting's value as a number: the component for colours, the number for the others.
double setting_value(const ParameterRecord& record, const SettingInfo& info);

// Stores a number into a setting by its type: colours keep value × 256 to 16 bits, on/off
// settings store 1 for any non-zero value, floats are narrowed, integers must fit in 32 bits
// (out-of-range and non-finite values are clamped to the 32-bit range, NaN stores 0).
void set_setting_value(ParameterRecord& record, const SettingInfo& info, double value);

} // namespace lumenfold
