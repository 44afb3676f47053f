#pragma once

// Helpers shared by the tests.

#include "hostapi/filter_record.h"
#include "hosts/inprocess/host_image.h"
#include "settings/parameter_record.h"

namespace lumenfold::testing {

// The built filter module's entry point, loaded once for the whole test run as a paint program
// loads it. Fails the calling test when the module cannot be loaded.
PluginMainProc plugin_entry();

// A parameter record with every default, as Prepare leaves it.
ParameterRecord default_params();

// `settings` rendered into a black 8-bit RGB image of width × height through the module, by
// replaying them as a recorded descriptor without the dialog.
host::HostImage render_replayed(const ParameterRecord& settings, int32_t width, int32_t height);

} // namespace lumenfold::testing
