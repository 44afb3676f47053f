#pragma once

// The work of each selector of a filter run. Each takes the state of the current PluginMain
// call and reports failure through its result code.

#include "plugin/plugin_state.h"

namespace lumenfold {

// Locks the parameter block and the working context (the parameter block first) and makes
// them the state's records. Missing blocks give -30100, a failed lock -108.
bool lock_blocks(PluginState& state);

// Unlocks the working context, then the parameter block, whichever exist.
void unlock_blocks(PluginState& state);

void do_about(PluginState& state);
void do_parameters(PluginState& state);
void do_prepare(PluginState& state);
void do_start(PluginState& state);
void do_continue(PluginState& state);
void do_finish(PluginState& state);

} // namespace lumenfold
