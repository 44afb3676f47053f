// The module's one exported function.

#include <dlfcn.h>

#include <new>

#include "hostapi/filter_record.h"
#include "plugin/plugin_state.h"
#include "plugin/selectors.h"

using namespace lumenfold;

namespace {

const void* module_base() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_base), &info) != 0) {
        return info.dli_fbase;
    }
    return nullptr;
}

void dispatch(int16_t selector, PluginState& state) {
    switch (selector) {
    case kSelectorParameters:
        do_parameters(state);
        break;
    case kSelectorPrepare:
        do_prepare(state);
        break;
    case kSelectorStart:
        do_start(state);
        break;
    case kSelectorContinue:
        do_continue(state);
        break;
    case kSelectorFinish:
        do_finish(state);
        break;
    default:
        break; // unknown selectors leave the result as the host set it
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* hostBlock,
                                                                  intptr_t* data, int16_t* result) {
    if (hostBlock == nullptr || result == nullptr) {
        return;
    }
    PluginState state;
    state.result = result;
    state.data = data;
    state.module = module_base();
    // No exception may leave the module: anything thrown ends the call as out of memory,
    // the only kind of failure the code below can throw for.
    try {
        if (selector == kSelectorAbout) {
            state.about = static_cast<AboutRecord*>(hostBlock);
            state.basic = state.about->sSPBasic;
            do_about(state);
            return;
        }
        state.record = static_cast<FilterRecord*>(hostBlock);
        state.basic = state.record->sSPBasic;
        if (data == nullptr) {
            // Without its slot the plug-in cannot keep its working context.
            const bool needs_blocks = selector == kSelectorParameters ||
                                      selector == kSelectorPrepare || selector == kSelectorStart ||
                                      selector == kSelectorFinish;
            if (needs_blocks) {
                *result = kErrBadParameters;
            } else {
                dispatch(selector, state);
            }
            return;
        }
        dispatch(selector, state);
        unlock_blocks(state);
    } catch (...) {
        *result = kErrMemoryFull;
        if (state.record != nullptr && data != nullptr) {
            unlock_blocks(state);
        }
    }
}
