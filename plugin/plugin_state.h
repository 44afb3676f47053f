#pragma once

#include <cstdint>

#include "hostapi/filter_record.h"
#include "plugin/working_context.h"
#include "settings/parameter_record.h"

namespace lumenfold {

// What one call of PluginMain works with: the host's block and slots, and the two persistent
// blocks once they are locked. It exists only for the duration of the call.
struct PluginState {
    FilterRecord* record = nullptr; // null for the About call
    AboutRecord* about = nullptr;   // set only for the About call
    intptr_t* data = nullptr;       // the host's slot holding the working context's handle
    int16_t* result = nullptr;
    SPBasicSuite* basic = nullptr;
    const void* module = nullptr; // this module's load address, for its resources

    ParameterRecord* params = nullptr; // locked parameter block
    WorkingContext* context = nullptr; // locked working context

    int16_t result_code() const { return *result; }
    void set_result(int16_t code) { *result = code; }
    HostHandle context_handle() const {
        return data ? reinterpret_cast<HostHandle>(*data) : nullptr;
    }
};

} // namespace lumenfold
