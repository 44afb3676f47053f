#pragma once

// Helpers shared by the tests.

#include <functional>
#include <memory>
#include <string>

#include "export/jpeg_codec.h"
#include "hostapi/filter_record.h"
#include "hosts/inprocess/host_image.h"
#include "render/sun_tables.h"
#include "settings/parameter_record.h"
#include "settings/settings_file.h"

namespace lumenfold::testing {

// Runs `check` once for each instruction set the SIMD kernels were built for and this processor
// has, with their dispatch held to it (`name` names it, for messages), and gives the dispatch
// back afterwards, also when a check fails. Stops at the first fatal failure; fails when no
// instruction set can run at all. Call it through ASSERT_NO_FATAL_FAILURE.
void on_every_instruction_set(const std::function<void(const char* name)>& check);

// The built filter module's entry point, loaded once for the whole test run as a paint program
// loads it. Fails the calling test when the module cannot be loaded.
PluginMainProc plugin_entry();

// Points the plug-in's own files (last-used settings, undo steps, memory dots) at a fresh
// folder for the life of the object, so that tests running side by side do not share them.
struct OwnFiles {
    OwnFiles();
    ~OwnFiles();
    OwnFiles(const OwnFiles&) = delete;
    OwnFiles& operator=(const OwnFiles&) = delete;
    std::string path;
    std::string saved;
};

// A parameter record with every default, as Prepare leaves it.
ParameterRecord default_params();

// `settings` rendered into a black 8-bit RGB image of width × height through the module, by
// replaying them as a recorded descriptor without the dialog.
host::HostImage render_replayed(const ParameterRecord& settings, int32_t width, int32_t height);

// The sun of `settings` prepared for a filter area of width × height at full size. Fails the
// calling test when it cannot be prepared.
std::unique_ptr<SunTables> prepared_sun(const ParameterRecord& settings, int32_t width,
                                        int32_t height);

// A rectangle of width × height around the sun's centre (render coordinates), as the preview's
// pane at 100 % shows it.
PixelRect around_centre(const SunTables& t, const ParameterRecord& settings, int32_t width,
                        int32_t height);

// `picture` coded as the JPEG a settings file keeps beside its settings. Fails the calling test
// when it cannot be coded.
SettingsPicture stored_picture(const Picture8& picture);

} // namespace lumenfold::testing
