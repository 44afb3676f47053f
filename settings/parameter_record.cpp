/*
 * Fills a parameter record. set_text copies a name into a fixed buffer, load_defaults writes each
 * scripted setting's default and derives the unscripted values from them, and init_record resets
 * the per-run state before loading those defaults.
 */
#include "settings/parameter_record.h"

#include <cmath>
#include <cstring>

#include "settings/settings_table.h"

namespace lumenfold {

void set_text(char (&buffer)[kTextBytes], const char* text) {
    // At most kTextBytes − 1 bytes are copied so the terminator always fits; a longer text is cut.
    const size_t length = strnlen(text, kTextBytes - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void load_defaults(ParameterRecord& record) {
    for (const SettingInfo& info : scripted_settings()) {
        set_setting_value(record, info, info.default_value);
    }
    // The third flare component uses 0.0324, the square of the default flare_y.
    record.flare_z = std::sqrt(1.0f - record.flare_x * record.flare_x - 0.0324f);
    record.spike_z = 0.0f;
    record.spare_color_1[0] = record.halo_red;
    record.spare_color_1[1] = record.halo_green;
    record.spare_color_1[2] = record.halo_blue;
}

void init_record(ParameterRecord& record) {
    record.host_preview_available = 0;
    record.host_preview_disabled = 0;
    record.pending_action = 0;
    record.render_scale = 1;
    record.render_target = int32_t(RenderTarget::host_image);
    record.pan_x = 0;
    record.pan_y = 0;
    record.glue = 1;
    set_text(record.settings_name, "Lumenfold settings");
    load_defaults(record);
}

} // namespace lumenfold
