/*
 * Turns scripting descriptors into a JSON text and back, and applies a descriptor's values to a
 * ParameterRecord. Reading rejects oversize or deeply nested text before parsing. It then requires
 * the "lumenfold-descriptor" format tag, version 1, and a key, type and value of the right shape
 * for every entry. Applying checks each entry against the settings table: the key must name a
 * setting, the type must suit it, and the value must lie in its range. Errors come back as text
 * that names the key and, when it has one, the setting's field.
 */
#include "hosts/cli/descriptor_json.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "hosts/cli/settings_args.h"
#include "settings/scripting.h"
#include "settings/settings_table.h"

namespace lumenfold::cli {

namespace {

using nlohmann::json;

// Spells the code's four bytes with the most significant first, as four_char_code builds them, so
// the integer type code gives "long". Bytes are copied as they are, even when they are not
// printable.
std::string four_cc_text(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

// Only a string of exactly four bytes passes, so a character that takes several UTF-8 bytes counts
// as several.
bool parse_four_cc(const json& item, const char* field, uint32_t& code) {
    const auto at = item.find(field);
    if (at == item.end() || !at->is_string()) {
        return false;
    }
    const std::string& text = at->get_ref<const std::string&>();
    if (text.size() != 4) {
        return false;
    }
    code = 0;
    for (char c : text) {
        code = code << 8 | uint8_t(c);
    }
    return true;
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped), counted before
// the text is parsed so that no parser walks an unbounded depth.
int nesting_depth(const std::string& text) {
    // Brackets inside strings are ignored, and a backslash hides the next character, so an escaped
    // quote does not end the string. For example, {"a":[1,{}]} gives 3. Extra closers only lower
    // `depth` and never raise `deepest`.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A whole number that fits 32 bits, as JSON holds it: never wrapped from a larger one.
bool fits_int32(const json& value, int32_t& out) {
    // Non-negative JSON integers are held as unsigned, so that case is tried first. 2147483648 is
    // refused, not wrapped to a negative number. A float such as 1.0 is refused even though it is
    // whole.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > uint64_t(INT32_MAX)) {
            return false;
        }
        out = int32_t(v);
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < INT32_MIN || v > INT32_MAX) {
            return false;
        }
        out = int32_t(v);
        return true;
    }
    return false;
}

// The field name in brackets is added only when the key maps to a setting.
std::string key_label(const host::DescriptorValue& v) {
    const SettingInfo* info = setting_for_descriptor_key(v.key);
    return "key " + four_cc_text(v.key) + (info ? " (" + std::string(info->field) + ")" : "");
}

std::string number_text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The value a descriptor entry gives its setting, checked as `--set` checks its values.
bool checked_value(const SettingInfo& info, const host::DescriptorValue& v, double& value,
                   std::string& error) {
    // Colour settings take a "long" like integers. Each type is turned into a double before the
    // common range check below, so a boolean is checked as 0 or 1.
    switch (info.type) {
    case SettingType::colour:
    case SettingType::integer:
        if (v.type != kDescTypeInteger) {
            error = key_label(v) + ": expected a whole number (\"long\")";
            return false;
        }
        value = v.integer;
        break;
    case SettingType::on_off:
        if (v.type != kDescTypeBoolean) {
            error = key_label(v) + ": expected true or false (\"bool\")";
            return false;
        }
        value = v.flag ? 1 : 0;
        break;
    case SettingType::floating:
        if (v.type != kDescTypeFloat) {
            error = key_label(v) + ": expected a number (\"doub\")";
            return false;
        }
        value = v.number;
        break;
    case SettingType::sun_type:
    case SettingType::glue: {
        // The enumeration's type must be the setting's terminology type. enum_value yields 0 for a
        // code it does not know, so a wrong type and an unknown code are both refused as 0.
        const int32_t known = v.type == kDescTypeEnumerated && v.enum_type == terminology_type(info)
                                  ? enum_value(info.type, v.enum_value)
                                  : 0;
        if (known == 0) {
            error = key_label(v) + ": not one of the " +
                    (info.type == SettingType::glue ? "glues (" + glue_names() + ")"
                                                    : "sun types (" + sun_type_names() + ")");
            return false;
        }
        value = known;
        break;
    }
    }
    if (!within_range(info, value)) {
        error = key_label(v) + ": " + number_text(value) + " is outside " + range_text(info);
        return false;
    }
    return true;
}

} // namespace

bool apply_descriptor(ParameterRecord& params, const host::Descriptor& descriptor,
                      std::string& error) {
    // The work is done on a copy and stored only at the end, so a failure at any entry leaves
    // `params` as it was. Entries apply in order, so a repeated key takes its last value.
    ParameterRecord result = params;
    for (const host::DescriptorValue& v : descriptor) {
        const SettingInfo* info = setting_for_descriptor_key(v.key);
        if (info == nullptr) {
            error = key_label(v) + ": not a Lumenfold setting";
            return false;
        }
        double value = 0;
        if (!checked_value(*info, v, value, error)) {
            return false;
        }
        set_setting_value(result, *info, value);
    }
    params = result;
    return true;
}

std::string descriptor_to_json(const host::Descriptor& descriptor) {
    // Entries of any other value type are dropped silently by the `continue` below. The output has
    // the same shape descriptor_from_json reads back.
    json values = json::array();
    for (const host::DescriptorValue& v : descriptor) {
        json item;
        item["key"] = four_cc_text(v.key);
        if (const SettingInfo* info = setting_for_descriptor_key(v.key)) {
            item["name"] = info->field;
        }
        if (v.type == kDescTypeInteger) {
            item["type"] = "long";
            item["value"] = v.integer;
        } else if (v.type == kDescTypeFloat) {
            item["type"] = "doub";
            item["value"] = v.number;
        } else if (v.type == kDescTypeBoolean) {
            item["type"] = "bool";
            item["value"] = v.flag;
        } else if (v.type == kDescTypeEnumerated) {
            item["type"] = "enum";
            item["enum_type"] = four_cc_text(v.enum_type);
            item["value"] = four_cc_text(v.enum_value);
        } else {
            continue;
        }
        values.push_back(item);
    }
    json doc;
    doc["format"] = "lumenfold-descriptor";
    doc["version"] = 1;
    doc["values"] = values;
    // Codes are bytes from outside; any that are not UTF-8 are written replaced, not thrown on.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool descriptor_from_json(const std::string& text, host::Descriptor& descriptor,
                          std::string& error) {
    // The size and nesting limits are checked before parsing, so the parser never sees oversize
    // input or an unbounded depth.
    if (text.size() > kMaxDescriptorBytes) {
        error = "larger than " + std::to_string(kMaxDescriptorBytes / 1024) +
                " kB: not a Lumenfold descriptor file";
        return false;
    }
    if (nesting_depth(text) > kMaxDescriptorNesting) {
        error = "nested too deeply: not a Lumenfold descriptor file";
        return false;
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a Lumenfold descriptor file (not a JSON object)";
        return false;
    }
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != "lumenfold-descriptor") {
        error = "not a Lumenfold descriptor file (no \"format\": \"lumenfold-descriptor\")";
        return false;
    }
    const auto version = doc.find("version");
    int32_t number = 0;
    // Only the integer 1 is accepted; 1.0 fails because fits_int32 refuses floats.
    if (version == doc.end() || !fits_int32(*version, number) || number != 1) {
        error = "a descriptor of a version this program does not read (it reads version 1)";
        return false;
    }
    const auto values = doc.find("values");
    if (values == doc.end() || !values->is_array()) {
        error = "a descriptor without a \"values\" list";
        return false;
    }
    // Entries are collected here and moved into `descriptor` only when all have passed, so the
    // caller's descriptor is untouched on failure.
    host::Descriptor out;
    for (const json& item : *values) {
        host::DescriptorValue v;
        if (!item.is_object() || !parse_four_cc(item, "key", v.key)) {
            // Every earlier entry has been pushed, so out.size() + 1 is this entry's 1-based
            // position.
            error = "value " + std::to_string(out.size() + 1) + " has no four-character \"key\"";
            return false;
        }
        const auto type = item.find("type");
        const auto value = item.find("value");
        // A missing or non-string "type" becomes empty, which matches no branch. `ok` then stays
        // false and the error asks for a known value type.
        const std::string type_text =
            type != item.end() && type->is_string() ? type->get<std::string>() : std::string();
        bool ok = false;
        // A missing "value" fails for every type. For "enum", the value must itself be a
        // four-character string, read as the enumeration code.
        if (value == item.end()) {
            ok = false;
        } else if (type_text == "long") {
            v.type = kDescTypeInteger;
            ok = fits_int32(*value, v.integer);
        } else if (type_text == "doub") {
            v.type = kDescTypeFloat;
            // Integers are accepted here too and converted to double.
            ok = value->is_number();
            v.number = ok ? value->get<double>() : 0;
        } else if (type_text == "bool") {
            v.type = kDescTypeBoolean;
            ok = value->is_boolean();
            v.flag = ok && value->get<bool>();
        } else if (type_text == "enum") {
            v.type = kDescTypeEnumerated;
            ok = parse_four_cc(item, "enum_type", v.enum_type) &&
                 parse_four_cc(item, "value", v.enum_value);
        }
        if (!ok) {
            error = key_label(v) + ": \"type\" and \"value\" do not make a " +
                    (type_text.empty() ? std::string("known value type")
                                       : "valid \"" + type_text + "\" value");
            return false;
        }
        out.push_back(v);
    }
    descriptor = std::move(out);
    return true;
}

} // namespace lumenfold::cli
