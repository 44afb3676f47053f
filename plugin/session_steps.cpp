#include "plugin/session_steps.h"

namespace lumenfold {

// No scripting support yet: the host's descriptors are neither read nor written, so the dialog
// request stays as the Parameters selector or the context set it.
bool has_recorded_parameters(PluginState&) {
    return false;
}
void read_scripting_parameters(PluginState&) {}
void write_scripting_parameters(PluginState&) {}

// No settings files yet: runs start from the defaults and leave no files behind.
void load_last_used(PluginState&) {}
void save_last_used(PluginState&) {}
void load_memory_dots(PluginState&) {}
void write_memory_dot_map(PluginState&) {}
void record_undo_step(PluginState&, int) {}

// No dialog yet: a run that asks for one ends as cancelled rather than rendering unseen.
bool run_main_dialog(PluginState&) {
    return false;
}

} // namespace lumenfold
