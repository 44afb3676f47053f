#pragma once

// Settings and other values from the command line.

#include <string>

#include "platform/pixel_rect.h"
#include "settings/parameter_record.h"
#include "settings/settings_table.h"

namespace lumenfold::cli {

// Applies one NAME=VALUE: any scripted setting by its field name, within its range; glue and
// sun type also by name; `sun_color=#rrggbb` (likewise flare, halo, spike); and
// `flare_direction=x,y` (likewise spike). False with a one-line `error` when the name is
// unknown or the value malformed or out of range.
bool apply_setting(ParameterRecord& params, const std::string& assignment, std::string& error);

// The valid names of the glue modes and sun types, for messages.
std::string glue_names();
std::string sun_type_names();

// The range a setting takes, "0..100", and whether a value lies within it.
std::string range_text(const SettingInfo& info);
bool within_range(const SettingInfo& info, double value);

// "X,Y,W,H" (whole numbers, width and height above 0) into a rectangle; edges past the 32-bit
// range are held at its limit. False when the text is not of that form.
bool parse_select(const std::string& text, PixelRect& rect);

} // namespace lumenfold::cli
