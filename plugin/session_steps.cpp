#include "plugin/session_steps.h"

#include "plugin/host_services.h"
#include "settings/scripting.h"

namespace lumenfold {

bool has_recorded_parameters(PluginState& state) {
    return lumenfold::has_recorded_parameters(scripting_host(*state.record));
}

void read_scripting_parameters(PluginState& state) {
    const ScriptRead read = lumenfold::read_scripting_parameters(
        scripting_host(*state.record), *state.params, state.context->show_dialog != 0);
    state.context->show_dialog = read.show_dialog ? 1 : 0;
    if (read.close_result != kResultOk) {
        state.set_result(read.close_result);
    }
}

void write_scripting_parameters(PluginState& state) {
    // A descriptor the host could not take leaves its block as it was: the run has finished,
    // so there is no result left to report it in.
    lumenfold::write_scripting_parameters(scripting_host(*state.record), *state.params);
}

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
