#pragma once

// Descriptor files: the settings a run recorded, as JSON,
//   {"format": "lumenfold-descriptor", "version": 1, "values": [...]},
// each value {"key": "0014", "name": "sun_radius", "type": "long", "value": 70}; enumerations
// carry "enum_type" and a four-character "value" ("su03").
//
// A file comes from outside: every field is checked for its type before use, the text's size
// and nesting are bounded, and each value must be a known setting within the range the command
// line accepts. Nothing here throws.

#include <cstddef>
#include <string>

#include "hosts/inprocess/descriptor_store.h"
#include "settings/parameter_record.h"

namespace lumenfold::cli {

// The largest descriptor file read (a recorded run takes about 6 kB) and the deepest nesting
// of arrays and objects accepted in it.
constexpr size_t kMaxDescriptorBytes = 1 << 20;
constexpr int kMaxDescriptorNesting = 16;

std::string descriptor_to_json(const host::Descriptor& descriptor);

// Reads a descriptor file's text. False with a one-line `error` naming what is wrong (and the
// key, for a value) when the text is not a descriptor this program writes.
bool descriptor_from_json(const std::string& text, host::Descriptor& descriptor,
                          std::string& error);

// Lays a descriptor's values over the settings, key by key, after checking each as `--set`
// checks its values: a key of a setting, the setting's type, a value within its range, a name
// of an enumeration's list. On failure nothing is changed and `error` names the key.
bool apply_descriptor(ParameterRecord& params, const host::Descriptor& descriptor,
                      std::string& error);

} // namespace lumenfold::cli
