/*
 * Holds the one constant table of the 49 scripted settings, and reads and writes any of them in a
 * ParameterRecord using that table alone. Each row pairs a field's name, scripting key and name,
 * storage type, default and range with the field's byte offset. setting_value and
 * set_setting_value choose the C++ type to read or write from the row's SettingType and reach the
 * field through field_at. Callers get a row from find_setting or scripted_settings and pass it to
 * the accessors.
 */
#include "settings/settings_table.h"

#include <array>
#include <cmath>
#include <cstring>

#include "hostapi/four_char_code.h"
#include "platform/saturating.h"

namespace lumenfold {

namespace {

using T = SettingType;

// #field turns the member name into the field string, so a row's command-line name always matches
// the member its offset points at; every key given here is four characters.
#define LF_SETTING(field, key, name, type, def, lo, hi)                                            \
    SettingInfo {                                                                                  \
#field, four_char_code(key), name, type, def, lo, hi, offsetof(ParameterRecord, field)     \
    }

// A row's type must match the member's declared type (uint16_t for colour, float for floating,
// int32_t for the rest), because the accessors reinterpret the bytes at the offset by type alone.
// minimum and maximum are only the range the dialog offers; nothing in this file clamps to them.
constexpr std::array kSettings = {
    LF_SETTING(sun_red, "0001", "sun red", T::colour, 142, 0, 255),
    LF_SETTING(sun_green, "0002", "sun green", T::colour, 135, 0, 255),
    LF_SETTING(sun_blue, "0003", "sun blue", T::colour, 191, 0, 255),
    LF_SETTING(flare_red, "0004", "flare red", T::colour, 185, 0, 255),
    LF_SETTING(flare_green, "0005", "flare green", T::colour, 158, 0, 255),
    LF_SETTING(flare_blue, "0006", "flare blue", T::colour, 58, 0, 255),
    LF_SETTING(halo_red, "0007", "halo red", T::colour, 207, 0, 255),
    LF_SETTING(halo_green, "0008", "halo green", T::colour, 151, 0, 255),
    LF_SETTING(halo_blue, "0009", "halo blue", T::colour, 64, 0, 255),
    LF_SETTING(spike_brightness, "0010", "spike brightness", T::integer, 61, 0, 100),
    LF_SETTING(spike_width, "0011", "spike width", T::integer, 52, 0, 100),
    LF_SETTING(spike_radius, "0012", "spike radius", T::integer, 77, 0, 100),
    LF_SETTING(spike_count, "0013", "spike count", T::integer, 94, 0, 100),
    LF_SETTING(sun_radius, "0014", "sun radius", T::integer, 38, 0, 100),
    LF_SETTING(sun_cold_hot, "0015", "sun cold/hot", T::integer, 0, 0, 100),
    LF_SETTING(sun_smear, "0016", "sun smear", T::integer, 24, 0, 100),
    LF_SETTING(sun_swirl_size, "0017", "sun swirl size", T::integer, 30, 0, 100),
    LF_SETTING(sun_swirl_count, "0018", "sun swirl count", T::integer, 26, 0, 100),
    LF_SETTING(sun_detail, "0019", "sun detail", T::integer, 83, 0, 100),
    LF_SETTING(spike_gamma, "0020", "spike gamma", T::integer, 51, 0, 100),
    LF_SETTING(vortices, "0021", "vortices", T::on_off, 1, 0, 1),
    LF_SETTING(monopoles, "0022", "monopoles", T::on_off, 0, 0, 1),
    LF_SETTING(halo_radius, "0023", "halo radius", T::integer, 67, 0, 100),
    LF_SETTING(halo_brightness, "0024", "halo brightness", T::integer, 99, 0, 100),
    LF_SETTING(bow_radius, "0025", "bow radius", T::integer, 35, 0, 100),
    LF_SETTING(bow_width, "0026", "bow width", T::integer, 72, 0, 100),
    LF_SETTING(bow_brightness, "0027", "bow brightness", T::integer, 42, 0, 100),
    LF_SETTING(flare_width, "0028", "flare width", T::integer, 49, 0, 100),
    LF_SETTING(flare_count, "0029", "flare count", T::integer, 45, 0, 100),
    LF_SETTING(spike_red, "0030", "spike red", T::colour, 191, 0, 255),
    LF_SETTING(spike_green, "0031", "spike green", T::colour, 153, 0, 255),
    LF_SETTING(spike_blue, "0032", "spike blue", T::colour, 88, 0, 255),
    LF_SETTING(bow_smear, "0033", "bow smear", T::integer, 94, 0, 100),
    LF_SETTING(flare_radius, "0034", "flare radius", T::integer, 47, 0, 100),
    LF_SETTING(sun_type, "suky", "sun type", T::sun_type, 1, 1, 3),
    LF_SETTING(glue, "sgky", "glue", T::glue, 1, 1, 19),
    LF_SETTING(master_brightness, "0037", "master brightness", T::integer, 30, 0, 100),
    LF_SETTING(flare_detail, "0038", "flare detail", T::integer, 25, 0, 100),
    LF_SETTING(flip_bow, "0039", "flip bow", T::on_off, 1, 0, 1),
    LF_SETTING(spike_diffraction, "0040", "spike diffraction", T::integer, 25, 0, 100),
    LF_SETTING(spike_detail, "0041", "spike detail ", T::integer, 33, 0, 100),
    LF_SETTING(flare_x, "0042", "flare X", T::floating, -0.3, -1, 1),
    LF_SETTING(flare_y, "0043", "flare Y", T::floating, -0.18, -1, 1),
    LF_SETTING(spike_x, "0045", "spike X", T::floating, 0, -1, 1),
    LF_SETTING(spike_y, "0046", "spike Y", T::floating, 0, -1, 1),
    LF_SETTING(random_seed, "0048", "random seed", T::integer, 203, 0, 2047),
    LF_SETTING(flare_brightness, "0049", "flare brightness", T::integer, 50, 0, 100),
    LF_SETTING(x_center, "0050", "X center", T::floating, 0.65, 0, 1),
    LF_SETTING(y_center, "0051", "Y center", T::floating, 0.5, 0, 1),
};

#undef LF_SETTING

// The row count is pinned; adding or removing a row stops the build here until this number is
// changed.
static_assert(kSettings.size() == 49);

// V must be the member's real type, which the callers take from the row's SettingType.
template <typename V> V* field_at(ParameterRecord& record, size_t offset) {
    return reinterpret_cast<V*>(reinterpret_cast<unsigned char*>(&record) + offset);
}

template <typename V> const V* field_at(const ParameterRecord& record, size_t offset) {
    return reinterpret_cast<const V*>(reinterpret_cast<const unsigned char*>(&record) + offset);
}

} // namespace

std::span<const SettingInfo> scripted_settings() {
    return kSettings;
}

const SettingInfo* find_setting(std::string_view field) {
    for (const SettingInfo& info : kSettings) {
        // Exact, case-sensitive match of the whole name: "sun_radius" finds its row, while the
        // scripting name "sun radius" and "Sun_Radius" do not. The first matching row is returned.
        if (field == info.field) {
            return &info;
        }
    }
    // An unknown or empty name gets nullptr, which callers must check.
    return nullptr;
}

double setting_value(const ParameterRecord& record, const SettingInfo& info) {
    switch (info.type) {
    case SettingType::colour:
        // A colour comes back through colour_component rather than as the stored word. The int32_t
        // kinds below come back exactly, since every int32_t fits in a double.
        return colour_component(*field_at<uint16_t>(record, info.offset));
    case SettingType::floating:
        return *field_at<float>(record, info.offset);
    case SettingType::integer:
    case SettingType::on_off:
    case SettingType::sun_type:
    case SettingType::glue:
        return *field_at<int32_t>(record, info.offset);
    }
    // Reached only for a type value outside the enumerators.
    return 0;
}

// Row bounds are not applied here: a sun type of 7 or a glue of 0 is stored as the number
// trunc_i32 gives.
void set_setting_value(ParameterRecord& record, const SettingInfo& info, double value) {
    switch (info.type) {
    case SettingType::colour:
        *field_at<uint16_t>(record, info.offset) = colour_word(trunc_i32(value));
        return;
    case SettingType::floating:
        *field_at<float>(record, info.offset) = float(value);
        return;
    // Any non-zero number stores 1, negative ones included: 0.5 and -2 both give 1 and 0 gives 0.
    // NaN compares unequal to 0, so it is caught by the separate isnan check and gives 0.
    case SettingType::on_off:
        *field_at<int32_t>(record, info.offset) = (value != 0 && !std::isnan(value)) ? 1 : 0;
        return;
    case SettingType::integer:
    case SettingType::sun_type:
    case SettingType::glue:
        *field_at<int32_t>(record, info.offset) = trunc_i32(value);
        return;
    }
}

} // namespace lumenfold
