/*
 * Converts descriptors between DescriptorValue lists and the flat records kept in handles, and
 * builds a descriptor from a settings record. Encoding and decoding mirror each other field for
 * field, so the four known types survive a round trip unchanged. For any other type only the key
 * and type are kept.
 */
#include "hosts/inprocess/descriptor_store.h"

#include <cstring>

#include "settings/scripting.h"
#include "settings/settings_table.h"

namespace lumenfold::host {

namespace {
// Each record is 4 bytes of key, 4 of type and 8 of payload; the double is the largest payload.
constexpr size_t kRecordBytes = 16;
}

std::vector<unsigned char> encode_descriptor(const Descriptor& values) {
    // The buffer is zero-filled, so unused payload bytes and unknown types encode as zeros. Fields
    // are copied in host byte order.
    std::vector<unsigned char> bytes(values.size() * kRecordBytes, 0);
    unsigned char* at = bytes.data();
    for (const DescriptorValue& v : values) {
        std::memcpy(at, &v.key, 4);
        std::memcpy(at + 4, &v.type, 4);
        if (v.type == kDescTypeInteger) {
            std::memcpy(at + 8, &v.integer, 4);
        } else if (v.type == kDescTypeFloat) {
            std::memcpy(at + 8, &v.number, 8);
        } else if (v.type == kDescTypeBoolean) {
            // A boolean takes one byte: true gives byte 8 = 1, with bytes 9 to 15 left at 0.
            at[8] = v.flag ? 1 : 0;
        } else if (v.type == kDescTypeEnumerated) {
            std::memcpy(at + 8, &v.enum_type, 4);
            std::memcpy(at + 12, &v.enum_value, 4);
        }
        at += kRecordBytes;
    }
    return bytes;
}

Descriptor decode_descriptor(const unsigned char* bytes, size_t size) {
    Descriptor values;
    // Trailing bytes short of a whole record are ignored; for example, a size of 40 yields two
    // records.
    for (size_t offset = 0; offset + kRecordBytes <= size; offset += kRecordBytes) {
        const unsigned char* at = bytes + offset;
        DescriptorValue v;
        std::memcpy(&v.key, at, 4);
        std::memcpy(&v.type, at + 4, 4);
        if (v.type == kDescTypeInteger) {
            std::memcpy(&v.integer, at + 8, 4);
        } else if (v.type == kDescTypeFloat) {
            std::memcpy(&v.number, at + 8, 8);
        } else if (v.type == kDescTypeBoolean) {
            v.flag = at[8] != 0;
        } else if (v.type == kDescTypeEnumerated) {
            std::memcpy(&v.enum_type, at + 8, 4);
            std::memcpy(&v.enum_value, at + 12, 4);
        }
        values.push_back(v);
    }
    return values;
}

// One value per scripted setting, in table order, each keyed by descriptor_key.
Descriptor descriptor_from_settings(const ParameterRecord& params) {
    Descriptor values;
    for (const SettingInfo& info : scripted_settings()) {
        DescriptorValue v;
        v.key = descriptor_key(info);
        const double value = setting_value(params, info);
        switch (info.type) {
        case SettingType::colour:
        case SettingType::integer:
            v.type = kDescTypeInteger;
            // Colours are carried as integers; the double is truncated toward zero.
            v.integer = int32_t(value);
            break;
        case SettingType::on_off:
            v.type = kDescTypeBoolean;
            v.flag = value != 0;
            break;
        case SettingType::floating:
            v.type = kDescTypeFloat;
            v.number = value;
            break;
        case SettingType::sun_type:
        case SettingType::glue:
            v.type = kDescTypeEnumerated;
            v.enum_type =
                info.type == SettingType::glue ? four_char_code("sgty") : four_char_code("suty");
            // Sun types and glues both become enumerations: the enum type tells them apart, and
            // enum_code maps the setting's index to its code.
            v.enum_value = enum_code(info.type, int32_t(value));
            break;
        }
        values.push_back(v);
    }
    return values;
}

} // namespace lumenfold::host
