#pragma once

// Scripting parameters: the settings as the host's scripting system records them when a run
// finishes and plays them back ("repeat filter", actions) on a later run.

#include <cstdint>

#include "hostapi/filter_record.h"
#include "settings/parameter_record.h"
#include "settings/settings_table.h"

namespace lumenfold {

// Hosts whose descriptors are not read.
constexpr uint32_t kHostSignaturePSP8 = four_char_code("PSP8");
constexpr uint32_t kHostSignaturePSP9 = four_char_code("PSP9");

// The code a record value outside an enumeration's list is written as.
constexpr uint32_t kUnknownEnumCode = four_char_code("<NO>");

// The scripting terminology the host reads: one suite holding one event with the 49
// parameters of the settings table, in its order.
constexpr const char* kSuiteName = "Tallow Finch";
constexpr const char* kSuiteDescription = "Lumenfold";
constexpr uint32_t kSuiteCode = four_char_code("Fsol");
constexpr const char* kEventName = "Lumenfold";
constexpr const char* kEventDescription = "Draws fantasy suns";
constexpr uint32_t kEventCode = four_char_code("Fsol");

// A parameter's type in the terminology: "long" for integers, colours and on/off values,
// "doub" for the floats, "suty" and "sgty" for the two enumerations; and its flags (0x8000,
// 0xA000 for the enumerations).
uint32_t terminology_type(const SettingInfo& info);
uint32_t terminology_flags(const SettingInfo& info);

// The key a setting is stored under in a descriptor. The terminology names the sun type's key
// "suky"; descriptors carry it under "suty".
uint32_t descriptor_key(const SettingInfo& info);

// The setting stored under a descriptor key, or nullptr.
const SettingInfo* setting_for_descriptor_key(uint32_t key);

// The enumeration code of a record value ("su02", "sg13"), or kUnknownEnumCode; and back
// (0 for a code that is not in the list).
uint32_t enum_code(SettingType type, int32_t value);
int32_t enum_value(SettingType type, uint32_t code);

// What the host's descriptor procedures are called with.
struct ScriptingHost {
    DescriptorParameters* descriptors = nullptr; // may be null
    void* context = nullptr;                     // the host's callback context
    uint32_t signature = 0;
    // Disposes of a descriptor handle the host gave the plug-in.
    void (*dispose)(void* dispose_context, HostHandle handle) = nullptr;
    void* dispose_context = nullptr;
};

// True when the host's descriptor block and both procedure tables are present, of version 0,
// with every procedure this program uses.
bool descriptor_usable(const DescriptorParameters* descriptors);

// Whether the host holds a descriptor it will open for reading.
bool has_recorded_parameters(const ScriptingHost& host);

struct ScriptRead {
    bool show_dialog;     // the request, from the play information or as it was
    int16_t close_result; // the host's result on closing the reader (0 when none was opened)
};

// Lays a recorded descriptor's values over the defaults and returns the dialog request: true
// exactly when the host's play information asks for the dialog. Hosts that cannot be read
// leave the settings and `show_dialog` as they are.
ScriptRead read_scripting_parameters(const ScriptingHost& host, ParameterRecord& params,
                                     bool show_dialog);

// Records the settings as a new descriptor in the host's block. Returns the host's result of
// closing it (0 when nothing could be written).
int16_t write_scripting_parameters(const ScriptingHost& host, const ParameterRecord& params);

} // namespace lumenfold
