/*
 * Turns command-line text into settings and a selection rectangle. apply_setting splits NAME=VALUE
 * and handles the compound colour and direction names by writing their component settings. Every
 * other name is looked up in the settings table and its value parsed by the setting's type. Most
 * numeric values pass through set_checked, which refuses anything outside the setting's range
 * before set_setting_value stores it. parse_select reads four comma-separated whole numbers into a
 * PixelRect ordered top, left, bottom, right.
 */
#include "hosts/cli/settings_args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "composite/glue_modes.h"
#include "settings/settings_table.h"

namespace lumenfold::cli {

namespace {

// These are sun types 1 to 3, indexed by type minus one. sun_type_names spells them out in the
// same order.
constexpr const char* kSunTypeNames[] = {"normal", "flat", "eclipse"};

// strtod must consume the entire text, and infinities and NaN are refused. For example, "2.5" and
// "1e3" pass while "2.5x" fails, and strtod skips any leading whitespace.
bool parse_number(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// from_chars reads base 10 with no leading '+' or whitespace and must reach the end. For example,
// "5" passes while "5.0" and "+5" fail, and the result is widened to double for the range check.
bool parse_integer(const std::string& text, double& value) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    value = double(v);
    return true;
}

} // namespace

std::string range_text(const SettingInfo& info) {
    std::ostringstream s;
    s << info.minimum << ".." << info.maximum;
    return s.str();
}

bool within_range(const SettingInfo& info, double value) {
    return value >= info.minimum && value <= info.maximum; // false for NaN
}

bool parse_select(const std::string& text, PixelRect& rect) {
    // Four whole numbers, each within 32 bits, and nothing else.
    int64_t v[4];
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at == end || *at != ',') {
                return false;
            }
            ++at;
        }
        auto [ptr, ec] = std::from_chars(at, end, v[i]);
        if (ec != std::errc() || v[i] < INT32_MIN || v[i] > INT32_MAX) {
            return false;
        }
        at = ptr;
    }
    if (at != end || v[2] <= 0 || v[3] <= 0) {
        return false;
    }
    // Right and bottom edges beyond 32 bits are held at its limit: the rectangle is clipped to
    // the image later, and only its overlap with it matters.
    const auto edge = [](int64_t a, int64_t b) {
        // The sum is taken in 64 bits, then clamped. For example, x = INT32_MAX-5 with w = 10
        // gives a right edge of INT32_MAX.
        return int32_t(std::min<int64_t>(a + b, INT32_MAX));
    };
    rect = {int32_t(v[1]), int32_t(v[0]), edge(v[1], v[3]), edge(v[0], v[2])};
    return true;
}

namespace {

bool set_checked(ParameterRecord& params, const SettingInfo& info, double value,
                 const std::string& assignment, std::string& error) {
    // An out-of-range value leaves the setting as it was and names the field and its range.
    if (!within_range(info, value)) {
        error = "--set " + assignment + ": " + info.field + " must be within " + range_text(info);
        return false;
    }
    set_setting_value(params, info, value);
    return true;
}

// "#rrggbb" into three components.
bool parse_colour(const std::string& text, int rgb[3]) {
    // Exactly "#" plus six characters are required. Each pair is read as base-16, so "#ff8000"
    // gives 255, 128, 0.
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
    // Glue modes are numbered from 1 to kGlueModeCount and listed quoted and comma-separated.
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
    // The value is everything after the first '=', so it may itself contain '='. An empty name is
    // refused.
    if (eq == std::string::npos || eq == 0) {
        error = "--set " + assignment + ": expected NAME=VALUE";
        return false;
    }
    const std::string name = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);

    // Colours as #rrggbb.
    for (const char* prefix : {"sun", "flare", "halo", "spike"}) {
        // Colour components are written straight to their _red, _green and _blue settings without
        // set_checked.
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
            // The text is split at the first comma, and both halves must be full numbers. The x
            // setting is stored before y is range-checked.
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
        // A glue is tried by name first, then as a whole number, which set_checked then holds to
        // the setting's range.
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
        // "on" and "true" mean 1 and "off" and "false" mean 0. Any other whole number still goes
        // through the range check below.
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
    // Colour-typed settings take a whole number here, like integer settings.
    case SettingType::colour:
    case SettingType::integer:
        if (!parse_integer(text, value)) {
            error = "--set " + assignment + ": expected a whole number";
            return false;
        }
        break;
    }
    // Every case that reaches here ends in the range check before the value is stored.
    return set_checked(params, *info, value, assignment, error);
}

} // namespace lumenfold::cli
