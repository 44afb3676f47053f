#pragma once

// The steps of a run that carry settings from one run to the next (scripting descriptors,
// last-used settings, memory dots, undo) and the main dialog. Those whose feature does not
// exist yet do the least that is honest: nothing is read or written, and a dialog that cannot
// be shown answers "not OK".

#include <string>

#include "plugin/plugin_state.h"

namespace lumenfold {

// Whether the host holds recorded scripting parameters for this filter.
bool has_recorded_parameters(PluginState& state);

// Lays recorded scripting parameters over the settings and sets the dialog request from the
// host's play information.
void read_scripting_parameters(PluginState& state);

// Records the settings as scripting parameters for the host.
void write_scripting_parameters(PluginState& state);

// The program's private folder, or "" when none can be had (the user is told once).
std::string private_folder();

void load_last_used(PluginState& state);
void save_last_used(PluginState& state);
void load_memory_dots(PluginState& state);
void write_memory_dot_map(PluginState& state);

// Records an undo step of `kind` before the dialog opens.
void record_undo_step(PluginState& state, int kind);

// Runs the main dialog: kDialogOk when the user pressed OK, kDialogCancelled, or
// kDialogUnavailable when it could not be shown (no display; the user has been told).
enum DialogOutcome { kDialogCancelled = 0, kDialogOk = 1, kDialogUnavailable = 2 };
DialogOutcome run_main_dialog(PluginState& state);

} // namespace lumenfold
