/*
 * Moves the scripted settings between the parameter record and the host's scripting descriptors. A
 * read opens a descriptor with the list of known keys and resets the record to its defaults. It
 * then walks the keys the host returns, storing each value whose type matches its setting. A write
 * puts every scripted setting in order and swaps the resulting handle in for the old descriptor.
 * Sun type and glue travel as enumerations coded by a two-letter prefix and a two-digit number.
 */
#include "settings/scripting.h"

#include <array>

namespace lumenfold {

namespace {

constexpr uint32_t kSunTypeKey = four_char_code("suty");
constexpr uint32_t kSunTypeEnum = four_char_code("suty");
constexpr uint32_t kGlueEnum = four_char_code("sgty");
constexpr int32_t kSunTypes = 3;
constexpr int32_t kGlueModes = 19;

// The code "su01".."su03" or "sg01".."sg19" of value n.
uint32_t numbered_code(char a, char b, int32_t n) {
    // The two letters go in the high bytes, then the number as two ASCII digits. For example, 's',
    // 'g' and 7 give the bytes 's', 'g', '0', '7'.
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t('0' + n / 10) << 8) | uint32_t('0' + n % 10);
}

// The 49 keys of the terminology, ending with a zero key.
std::array<uint32_t, 50> key_list() {
    // Zero-initialised, so the entries after the last setting's key stay zero and end the list.
    std::array<uint32_t, 50> keys{};
    size_t i = 0;
    for (const SettingInfo& info : scripted_settings()) {
        keys[i++] = info.key;
    }
    return keys;
}

// Reads the current value of the reader into `info`'s setting; a value of another type than
// the setting's is skipped.
void read_value(const ScriptingHost& host, ReadDescriptorRef reader, const SettingInfo& info,
                ParameterRecord& params) {
    const ReadDescriptorProcs& procs = *host.descriptors->readDescriptorProcs;
    switch (info.type) {
    case SettingType::colour:
    case SettingType::integer: {
        int32_t v = 0;
        // Integers and colours are both read as integers. When a getter fails, the setting keeps
        // its value, which is the default loaded before reading.
        if (procs.getInteger(host.context, reader, &v) == kResultOk) {
            set_setting_value(params, info, v);
        }
        return;
    }
    case SettingType::on_off: {
        bool v = false;
        if (procs.getBoolean(host.context, reader, &v) == kResultOk) {
            set_setting_value(params, info, v ? 1 : 0);
        }
        return;
    }
    case SettingType::floating: {
        double v = 0;
        if (procs.getFloat(host.context, reader, &v) == kResultOk) {
            set_setting_value(params, info, v);
        }
        return;
    }
    case SettingType::sun_type:
    case SettingType::glue: {
        uint32_t type = 0, code = 0;
        // The enumeration's type is read but not compared; a code that enum_value does not know
        // becomes 0.
        if (procs.getEnumerated(host.context, reader, &type, &code) == kResultOk) {
            set_setting_value(params, info, enum_value(info.type, code));
        }
        return;
    }
    }
}

int16_t write_value(const ScriptingHost& host, WriteDescriptorRef writer, const SettingInfo& info,
                    const ParameterRecord& params) {
    const WriteDescriptorProcs& procs = *host.descriptors->writeDescriptorProcs;
    const uint32_t key = descriptor_key(info);
    const double value = setting_value(params, info);
    switch (info.type) {
    case SettingType::colour:
    case SettingType::integer:
        // setting_value returns a double for every type, so it is cast back to the type each put
        // expects.
        return procs.putInteger(host.context, writer, key, int32_t(value));
    case SettingType::on_off:
        return procs.putBoolean(host.context, writer, key, value != 0);
    case SettingType::floating:
        return procs.putFloat(host.context, writer, key, &value);
    case SettingType::sun_type:
        return procs.putEnumerated(host.context, writer, key, kSunTypeEnum,
                                   enum_code(info.type, int32_t(value)));
    case SettingType::glue:
        return procs.putEnumerated(host.context, writer, key, kGlueEnum,
                                   enum_code(info.type, int32_t(value)));
    }
    return kResultOk;
}

bool readable_host(const ScriptingHost& host) {
    return host.signature != kHostSignaturePSP8 && host.signature != kHostSignaturePSP9 &&
           descriptor_usable(host.descriptors);
}

} // namespace

const SettingInfo* setting_for_descriptor_key(uint32_t key) {
    for (const SettingInfo& info : scripted_settings()) {
        if (descriptor_key(info) == key) {
            return &info;
        }
    }
    return nullptr;
}

uint32_t terminology_type(const SettingInfo& info) {
    switch (info.type) {
    case SettingType::floating:
        return four_char_code("doub");
    case SettingType::sun_type:
        return four_char_code("suty");
    case SettingType::glue:
        return four_char_code("sgty");
    case SettingType::colour:
    case SettingType::integer:
    case SettingType::on_off:
        break;
    }
    return four_char_code("long");
}

uint32_t terminology_flags(const SettingInfo& info) {
    return info.type == SettingType::sun_type || info.type == SettingType::glue ? 0xA000 : 0x8000;
}

uint32_t descriptor_key(const SettingInfo& info) {
    // Sun type goes under its enumeration's code instead of its own key.
    // setting_for_descriptor_key uses this too, so reading maps that code back to the sun-type
    // setting.
    return info.type == SettingType::sun_type ? kSunTypeKey : info.key;
}

uint32_t enum_code(SettingType type, int32_t value) {
    if (type == SettingType::sun_type && value >= 1 && value <= kSunTypes) {
        return numbered_code('s', 'u', value);
    }
    if (type == SettingType::glue && value >= 1 && value <= kGlueModes) {
        return numbered_code('s', 'g', value);
    }
    // Other types, and values outside 1..3 or 1..19 (0 included), give kUnknownEnumCode.
    return kUnknownEnumCode;
}

int32_t enum_value(SettingType type, uint32_t code) {
    const int32_t count = type == SettingType::sun_type ? kSunTypes
                          : type == SettingType::glue   ? kGlueModes
                                                        : 0;
    // Encodes each valid number and compares, so a code maps back to the number that enum_code
    // made it from; a code not found gives 0.
    for (int32_t n = 1; n <= count; ++n) {
        if (enum_code(type, n) == code) {
            return n;
        }
    }
    return 0;
}

bool descriptor_usable(const DescriptorParameters* d) {
    // Every pointer, version, procedure count and procedure is checked here. Once this holds,
    // callers dereference the read and write procedures without further checks.
    if (d == nullptr || d->version != 0) {
        return false;
    }
    const ReadDescriptorProcs* r = d->readDescriptorProcs;
    const WriteDescriptorProcs* w = d->writeDescriptorProcs;
    if (r == nullptr || w == nullptr || r->version != 0 || w->version != 0 ||
        r->numProcs < kReadDescriptorProcsCount || w->numProcs < kWriteDescriptorProcsCount) {
        return false;
    }
    return r->openReadDescriptor && r->closeReadDescriptor && r->getKey && r->getInteger &&
           r->getFloat && r->getBoolean && r->getEnumerated && w->openWriteDescriptor &&
           w->closeWriteDescriptor && w->putInteger && w->putFloat && w->putBoolean &&
           w->putEnumerated;
}

bool has_recorded_parameters(const ScriptingHost& host) {
    if (!readable_host(host)) {
        return false;
    }
    const ReadDescriptorProcs& procs = *host.descriptors->readDescriptorProcs;
    const std::array<uint32_t, 50> keys = key_list();
    // Opening and at once closing a reader only tests whether the host holds a descriptor it will
    // read.
    ReadDescriptorRef reader =
        procs.openReadDescriptor(host.context, host.descriptors->descriptor, keys.data());
    if (reader == nullptr) {
        return false;
    }
    procs.closeReadDescriptor(host.context, reader);
    return true;
}

ScriptRead read_scripting_parameters(const ScriptingHost& host, ParameterRecord& params,
                                     bool show_dialog) {
    ScriptRead read{show_dialog, kResultOk};
    if (!readable_host(host)) {
        return read;
    }
    const ReadDescriptorProcs& procs = *host.descriptors->readDescriptorProcs;
    const std::array<uint32_t, 50> keys = key_list();
    ReadDescriptorRef reader =
        procs.openReadDescriptor(host.context, host.descriptors->descriptor, keys.data());
    if (reader != nullptr) {
        // Defaults come first, so settings the descriptor lacks get their defaults rather than
        // keeping the previous values.
        load_defaults(params);
        uint32_t key = 0, type = 0;
        int32_t flags = 0;
        while (procs.getKey(host.context, reader, &key, &type, &flags)) {
            if (const SettingInfo* info = setting_for_descriptor_key(key)) {
                read_value(host, reader, *info, params);
            }
        }
        const int16_t closed = procs.closeReadDescriptor(host.context, reader);
        // A missing-parameter result on closing is not reported; any other result replaces
        // kResultOk.
        if (closed != kErrMissingParameter) {
            read.close_result = closed;
        }
    }
    // For readable hosts, the dialog is shown only when the host asks for it. The show_dialog
    // passed in survives only for hosts that are not read.
    read.show_dialog = host.descriptors->playInfo == kPlayDisplayDialog;
    return read;
}

int16_t write_scripting_parameters(const ScriptingHost& host, const ParameterRecord& params) {
    if (!descriptor_usable(host.descriptors)) {
        return kResultOk;
    }
    DescriptorParameters& d = *host.descriptors;
    WriteDescriptorRef writer = d.writeDescriptorProcs->openWriteDescriptor(host.context);
    if (writer == nullptr) {
        return kResultOk;
    }
    for (const SettingInfo& info : scripted_settings()) {
        write_value(host, writer, info, params);
    }
    HostHandle written = nullptr;
    const int16_t closed =
        d.writeDescriptorProcs->closeWriteDescriptor(host.context, writer, &written);
    // The old descriptor is disposed of, when there is one and the host gives a dispose function,
    // before the new handle replaces it.
    if (d.descriptor != nullptr && host.dispose != nullptr) {
        host.dispose(host.dispose_context, d.descriptor);
    }
    d.descriptor = written;
    d.recordInfo = 0;
    return closed;
}

} // namespace lumenfold
