#pragma once

// What the dialog's buttons do, for a host that asks for it by command instead: the layered
// document, the pages of presets and of memory dots, and the memory dots themselves.

#include "plugin/plugin_state.h"
#include "settings/settings_file.h"

namespace lumenfold {

// A small picture of the settings' sun for a memory dot, shaped like the filter area, at most
// 128 pixels on the longer side; kind none when it cannot be made.
SettingsPicture dot_picture(PluginState& state);

// Whether the host asked for a command in this run.
bool command_requested(const PluginState& state);

// Carries out the host's command with the run's settings and sets its status. The image is
// not touched. A recalled dot's settings stay in the parameter record, to be recorded.
void run_host_command(PluginState& state);

} // namespace lumenfold
