#pragma once

// Settings from the command line and from descriptor files.

#include <string>

#include "hosts/inprocess/descriptor_store.h"
#include "settings/parameter_record.h"

namespace lumenfold::cli {

// Applies one NAME=VALUE: any scripted setting by its field name, within its range; glue and
// sun type also by name; `sun_color=#rrggbb` (likewise flare, halo, spike); and
// `flare_direction=x,y` (likewise spike). False with a one-line `error` when the name is
// unknown or the value malformed or out of range.
bool apply_setting(ParameterRecord& params, const std::string& assignment, std::string& error);

// The valid names of the glue modes and sun types, for messages.
std::string glue_names();
std::string sun_type_names();

// Lays a descriptor's values over the settings, key by key, as the plug-in reads them.
void apply_descriptor(ParameterRecord& params, const host::Descriptor& descriptor);

// Descriptor files: JSON, {"format": "lumenfold-descriptor", "version": 1, "values": [...]},
// each value {"key": "0014", "name": "sun_radius", "type": "long", "value": 70}; enumerations
// carry "enum_type" and a four-character "value" ("su03").
std::string descriptor_to_json(const host::Descriptor& descriptor);
bool descriptor_from_json(const std::string& text, host::Descriptor& descriptor,
                          std::string& error);

} // namespace lumenfold::cli
