#include "plugin/session_steps.h"

#include <atomic>
#include <cstdio>

#include "platform/temp_folder.h"
#include "plugin/host_services.h"
#include "settings/scripting.h"
#include "settings/settings_file.h"
#include "settings/undo_dots.h"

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

// No file is read or written without the folder, which the user is told once in the life of
// the process.
std::string private_folder() {
    std::string folder, error;
    if (private_temp_folder(folder, error)) {
        return folder;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        std::fprintf(stderr,
                     "lumenfold: %s; last-used settings, undo steps and memory dots are not "
                     "kept (LUMENFOLD_TEMP_DIR chooses another folder)\n",
                     error.c_str());
    }
    return std::string();
}

void load_last_used(PluginState& state) {
    const std::string folder = private_folder();
    if (!folder.empty()) {
        read_last_used(folder, *state.params);
    }
}

void save_last_used(PluginState& state) {
    const std::string folder = private_folder();
    if (!folder.empty()) {
        update_settings_file(last_used_file(folder), *state.params, nullptr);
    }
}

void load_memory_dots(PluginState& state) {
    reset_dots(state.context->dots);
    const std::string folder = private_folder();
    if (!folder.empty()) {
        load_dot_map(state.context->dots, folder);
    }
}

void write_memory_dot_map(PluginState& state) {
    const std::string folder = private_folder();
    if (!folder.empty()) {
        save_dot_map(state.context->dots, folder);
    }
}

void record_undo_step(PluginState& state, int kind) {
    push_undo(state.context->undo, *state.params, kind, private_folder(), nullptr);
}

} // namespace lumenfold
