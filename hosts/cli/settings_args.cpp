#include "hosts/cli/settings_args.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "composite/glue_modes.h"
#include "settings/scripting.h"
#include "settings/settings_table.h"

namespace lumenfold::cli {

namespace {

constexpr const char* kSunTypeNames[] = {"normal", "flat", "eclipse"};

std::string four_cc_text(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

bool parse_four_cc(const std::string& text, uint32_t& code) {
    if (text.size() != 4) {
        return false;
    }
    code = 0;
    for (char c : text) {
        code = code << 8 | uint8_t(c);
    }
    return true;
}

bool parse_number(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

bool parse_integer(const std::string& text, double& value) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    value = double(v);
    return true;
}

std::string range_text(const SettingInfo& info) {
    std::ostringstream s;
    s << info.minimum << ".." << info.maximum;
    return s.str();
}

bool set_checked(ParameterRecord& params, const SettingInfo& info, double value,
                 const std::string& assignment, std::string& error) {
    if (value < info.minimum || value > info.maximum) {
        error = "--set " + assignment + ": " + info.field + " must be within " + range_text(info);
        return false;
    }
    set_setting_value(params, info, value);
    return true;
}

// "#rrggbb" into three components.
bool parse_colour(const std::string& text, int rgb[3]) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        auto [ptr, ec] = std::from_chars(text.data() + 1 + 2 * i, text.data() + 3 + 2 * i, v, 16);
        if (ec != std::errc() || ptr != text.data() + 3 + 2 * i) {
            return false;
        }
        rgb[i] = v;
    }
    return true;
}

} // namespace

std::string glue_names() {
    std::string names;
    for (int32_t m = 1; m <= kGlueModeCount; ++m) {
        names += (m > 1 ? ", " : "") + std::string("\"") + glue_name(m) + "\"";
    }
    return names;
}

std::string sun_type_names() {
    return "\"normal\", \"flat\", \"eclipse\"";
}

bool apply_setting(ParameterRecord& params, const std::string& assignment, std::string& error) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--set " + assignment + ": expected NAME=VALUE";
        return false;
    }
    const std::string name = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);

    // Colours as #rrggbb.
    for (const char* prefix : {"sun", "flare", "halo", "spike"}) {
        if (name == std::string(prefix) + "_color") {
            int rgb[3];
            if (!parse_colour(text, rgb)) {
                error = "--set " + assignment + ": a colour is written #rrggbb";
                return false;
            }
            const char* channel[3] = {"_red", "_green", "_blue"};
            for (int i = 0; i < 3; ++i) {
                set_setting_value(params, *find_setting(std::string(prefix) + channel[i]), rgb[i]);
            }
            return true;
        }
    }
    // Directions as x,y.
    for (const char* prefix : {"flare", "spike"}) {
        if (name == std::string(prefix) + "_direction") {
            const size_t comma = text.find(',');
            double x = 0, y = 0;
            if (comma == std::string::npos || !parse_number(text.substr(0, comma), x) ||
                !parse_number(text.substr(comma + 1), y)) {
                error = "--set " + assignment + ": a direction is written x,y";
                return false;
            }
            return set_checked(params, *find_setting(std::string(prefix) + "_x"), x, assignment,
                               error) &&
                   set_checked(params, *find_setting(std::string(prefix) + "_y"), y, assignment,
                               error);
        }
    }

    const SettingInfo* info = find_setting(name);
    if (info == nullptr) {
        error = "--set " + assignment + ": no setting is called \"" + name +
                "\" (`lumenfold settings` lists them)";
        return false;
    }
    double value = 0;
    switch (info->type) {
    case SettingType::glue:
        for (int32_t m = 1; m <= kGlueModeCount; ++m) {
            if (text == glue_name(m)) {
                set_setting_value(params, *info, m);
                return true;
            }
        }
        if (!parse_integer(text, value)) {
            error = "--set " + assignment + ": unknown glue; the glues are " + glue_names();
            return false;
        }
        break;
    case SettingType::sun_type:
        for (int32_t t = 1; t <= 3; ++t) {
            if (text == kSunTypeNames[t - 1]) {
                set_setting_value(params, *info, t);
                return true;
            }
        }
        if (!parse_integer(text, value)) {
            error = "--set " + assignment + ": unknown sun type; the types are " + sun_type_names();
            return false;
        }
        break;
    case SettingType::on_off:
        if (text == "on" || text == "true") {
            value = 1;
        } else if (text == "off" || text == "false") {
            value = 0;
        } else if (!parse_integer(text, value)) {
            error = "--set " + assignment + ": expected 0 or 1 (or on/off)";
            return false;
        }
        break;
    case SettingType::floating:
        if (!parse_number(text, value)) {
            error = "--set " + assignment + ": expected a number";
            return false;
        }
        break;
    case SettingType::colour:
    case SettingType::integer:
        if (!parse_integer(text, value)) {
            error = "--set " + assignment + ": expected a whole number";
            return false;
        }
        break;
    }
    return set_checked(params, *info, value, assignment, error);
}

void apply_descriptor(ParameterRecord& params, const host::Descriptor& descriptor) {
    for (const host::DescriptorValue& v : descriptor) {
        for (const SettingInfo& info : scripted_settings()) {
            if (descriptor_key(info) != v.key) {
                continue;
            }
            switch (info.type) {
            case SettingType::colour:
            case SettingType::integer:
                if (v.type == kDescTypeInteger) {
                    set_setting_value(params, info, v.integer);
                }
                break;
            case SettingType::on_off:
                if (v.type == kDescTypeBoolean) {
                    set_setting_value(params, info, v.flag ? 1 : 0);
                }
                break;
            case SettingType::floating:
                if (v.type == kDescTypeFloat) {
                    set_setting_value(params, info, v.number);
                }
                break;
            case SettingType::sun_type:
            case SettingType::glue:
                if (v.type == kDescTypeEnumerated) {
                    set_setting_value(params, info, enum_value(info.type, v.enum_value));
                }
                break;
            }
        }
    }
}

std::string descriptor_to_json(const host::Descriptor& descriptor) {
    nlohmann::json values = nlohmann::json::array();
    for (const host::DescriptorValue& v : descriptor) {
        nlohmann::json item;
        item["key"] = four_cc_text(v.key);
        for (const SettingInfo& info : scripted_settings()) {
            if (descriptor_key(info) == v.key) {
                item["name"] = info.field;
            }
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
    nlohmann::json doc;
    doc["format"] = "lumenfold-descriptor";
    doc["version"] = 1;
    doc["values"] = values;
    return doc.dump(2) + "\n";
}

bool descriptor_from_json(const std::string& text, host::Descriptor& descriptor,
                          std::string& error) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() ||
        doc.value("format", std::string()) != "lumenfold-descriptor" || !doc.contains("values") ||
        !doc["values"].is_array()) {
        error = "not a Lumenfold descriptor file";
        return false;
    }
    host::Descriptor out;
    for (const nlohmann::json& item : doc["values"]) {
        host::DescriptorValue v;
        if (!item.is_object() || !item.contains("key") || !item["key"].is_string() ||
            !parse_four_cc(item["key"].get<std::string>(), v.key) || !item.contains("value")) {
            error = "a value without a four-character key";
            return false;
        }
        const std::string type = item.value("type", std::string());
        const nlohmann::json& value = item["value"];
        if (type == "long" && value.is_number_integer() && value.get<int64_t>() >= INT32_MIN &&
            value.get<int64_t>() <= INT32_MAX) {
            v.type = kDescTypeInteger;
            v.integer = value.get<int32_t>();
        } else if (type == "doub" && value.is_number()) {
            v.type = kDescTypeFloat;
            v.number = value.get<double>();
        } else if (type == "bool" && value.is_boolean()) {
            v.type = kDescTypeBoolean;
            v.flag = value.get<bool>();
        } else if (type == "enum" && value.is_string() && item.contains("enum_type") &&
                   item["enum_type"].is_string() &&
                   parse_four_cc(item["enum_type"].get<std::string>(), v.enum_type) &&
                   parse_four_cc(value.get<std::string>(), v.enum_value)) {
            v.type = kDescTypeEnumerated;
        } else {
            error = "the value of " + item["key"].get<std::string>() + " is not a valid " +
                    (type.empty() ? std::string("value") : type);
            return false;
        }
        out.push_back(v);
    }
    descriptor = std::move(out);
    return true;
}

} // namespace lumenfold::cli
