#pragma once

// The filter run on a layer's pixels as a paint program's plug-in hosts it: the module loaded
// from beside the plug-in and driven through its entry point by the in-process host, with the
// settings given by a script, the filter's last-used settings, or its own dialog. Nothing here
// knows the paint program; its plug-in interface and pixel transfer live beside this file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/inprocess/host_image.h"
#include "platform/pixel_rect.h"
#include "settings/parameter_record.h"

namespace lumenfold::layer {

enum class SettingsSource {
    dialog,    // the filter's dialog, starting from its last-used settings
    given,     // `LayerRun::settings`, no dialog
    last_used, // the filter's last-used settings, no dialog
};

struct LayerRun {
    host::HostImage* layer = nullptr; // the whole layer, changed in place
    PixelRect area;                   // the filter rectangle, in layer coordinates
    std::vector<uint8_t> mask;        // selection coverage per layer pixel (0..255), or empty
    SettingsSource source = SettingsSource::given;
    ParameterRecord settings{};           // for SettingsSource::given
    std::function<void(double)> progress; // 0 .. 1
};

struct LayerResult {
    bool changed = false; // the layer holds the render
    int16_t code = 0;     // the filter's result code
    std::string message;  // for the user when nothing changed; empty after a cancel
};

LayerResult run_on_layer(LayerRun& run);

// The settings the filter used last (kept by the filter in its private folder), or its
// defaults when there are none.
ParameterRecord last_used_settings();

} // namespace lumenfold::layer
