#include "plugin/selectors.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/system_info.h"
#include "plugin/host_commands.h"
#include "plugin/host_services.h"
#include "plugin/render_flow.h"
#include "plugin/session_steps.h"
#include "plugin/user_notices.h"

namespace lumenfold {

namespace {

// A new persistent block, zero-filled so that no field starts out as garbage.
HostHandle new_zeroed_block(FilterRecord& record, int32_t bytes) {
    HostHandle handle = new_handle(record, bytes);
    if (handle == nullptr) {
        return nullptr;
    }
    void* data = lock_handle(record, handle);
    if (data == nullptr) {
        dispose_handle(record, handle);
        return nullptr;
    }
    std::memset(data, 0, size_t(bytes));
    unlock_handle(record, handle);
    return handle;
}

// Allocates whichever persistent block is missing. False (with result -108) on failure.
bool obtain_blocks(PluginState& state) {
    FilterRecord& record = *state.record;
    if (record.parameters == nullptr) {
        record.parameters = new_zeroed_block(record, kParameterBlockBytes);
        if (record.parameters == nullptr) {
            state.set_result(kErrMemoryFull);
            return false;
        }
    }
    if (state.context_handle() == nullptr) {
        HostHandle context = new_zeroed_block(record, kContextBlockBytes);
        if (context == nullptr) {
            state.set_result(kErrMemoryFull);
            return false;
        }
        *state.data = reinterpret_cast<intptr_t>(context);
    }
    return true;
}

bool blocks_exist(const PluginState& state) {
    return state.record->parameters != nullptr && state.context_handle() != nullptr;
}

void release_working_state(PluginState& state) {
    write_memory_dot_map(state);
    free_working_buffers(*state.context);
}

// The image modes the filter can work on: grey or RGB at 8, 16 or 32 bits.
bool mode_supported(const FilterRecord& record) {
    const ImageKind kind = image_kind(record);
    return !kind.multichannel && kind.depth != PixelDepth::none;
}

// The image's mode in the words a user knows, for the refusal.
std::string mode_name(const FilterRecord& record) {
    switch (record.imageMode) {
    case kModeMultichannel:
        return "multichannel images";
    case kModeGrayScale:
    case kModeGray16:
    case kModeGray32:
    case kModeRGB:
    case kModeRGB48:
    case kModeRGB96:
        return "images of " + std::to_string(record.depth) + " bits per channel";
    default:
        return "images of mode " + std::to_string(record.imageMode);
    }
}

NoticeHost notice_host(const FilterRecord& record) {
    return {record.platformData, (record.hostFlags & kHostFlagUnattended) != 0};
}

} // namespace

bool lock_blocks(PluginState& state) {
    FilterRecord& record = *state.record;
    if (!blocks_exist(state)) {
        state.set_result(kErrBadParameters);
        return false;
    }
    // A block smaller than this plug-in's record is not ours: refuse it rather than write
    // past its end.
    const int32_t params_size = handle_size(record, record.parameters);
    const int32_t context_size = handle_size(record, state.context_handle());
    if ((params_size >= 0 && params_size < kParameterBlockBytes) ||
        (context_size >= 0 && context_size < kContextBlockBytes)) {
        state.set_result(kErrBadParameters);
        return false;
    }
    auto* params = static_cast<ParameterRecord*>(lock_handle(record, record.parameters));
    auto* context = static_cast<WorkingContext*>(lock_handle(record, state.context_handle()));
    if (params == nullptr || context == nullptr) {
        state.set_result(kErrMemoryFull);
        return false;
    }
    state.params = params;
    state.context = context;
    return true;
}

void unlock_blocks(PluginState& state) {
    FilterRecord& record = *state.record;
    if (HostHandle context = state.context_handle()) {
        unlock_handle(record, context);
    }
    if (record.parameters != nullptr) {
        unlock_handle(record, record.parameters);
    }
    state.params = nullptr;
    state.context = nullptr;
}

void do_about(PluginState& state) {
    NoticeHost host;
    if (state.about != nullptr) {
        host = {state.about->platformData, (state.about->hostFlags & kHostFlagUnattended) != 0};
    }
    show_notice(Notice::about, host);
}

void do_parameters(PluginState& state) {
    if (!obtain_blocks(state)) {
        return;
    }
    if (state.result_code() == kResultOk && lock_blocks(state)) {
        init_context(*state.context);
        state.context->show_dialog = 1;
        state.context->first_start = 1;
    }
}

void do_prepare(PluginState& state) {
    FilterRecord& record = *state.record;
    if (blocks_exist(state)) {
        if (!lock_blocks(state)) {
            return;
        }
    } else {
        if (!obtain_blocks(state) || state.result_code() != kResultOk || !lock_blocks(state)) {
            return;
        }
        init_context(*state.context);
    }
    ParameterRecord& params = *state.params;
    WorkingContext& context = *state.context;

    // Memory: the host needs room for at most one 256 × 256 tile of every plane (and the mask),
    // twice over for input and output.
    record.bufferSpace = 0;
    const PixelRect area = filter_rect(record);
    const int64_t width = std::max<int64_t>(area.width(), 0);
    const int64_t height = std::max<int64_t>(area.height(), 0);
    const int64_t planes = int64_t(record.planes) + (record.maskData != nullptr ? 1 : 0);
    const int64_t tile_bytes = 2 * std::min<int64_t>(height, 256) * std::min<int64_t>(width, 256) *
                               std::max<int64_t>(planes, 0);
    if (tile_bytes < record.maxSpace) {
        record.maxSpace = int32_t(tile_bytes);
    }

    init_record(params);

    context.filter_rect = area;
    context.image_width = int32_t(width);
    context.image_height = int32_t(height);
    context.sizes = working_sizes(context.image_width, context.image_height);
    record.bufferSpace = int32_t(std::min<int64_t>(context.sizes.buffer_space, INT32_MAX));

    context.dialog_window = nullptr;
    context.pending_tool = 0;
    params.center_px_x = context.image_width / 2;
    params.center_px_y = context.image_height / 2;
    context.random_state = uint32_t(wall_clock_seconds());
}

void do_start(PluginState& state) {
    FilterRecord& record = *state.record;
    if (!lock_blocks(state)) {
        request_nothing(record);
        return;
    }
    ParameterRecord& params = *state.params;
    WorkingContext& context = *state.context;

    params.host_preview_available = record.advanceState != nullptr &&
                                    record.displayPixels != nullptr &&
                                    !params.host_preview_disabled;

    if (!allocate_working_buffers(context)) {
        state.set_result(kResultBuffersFailed);
    } else {
        context.thread_count = processor_count();
        if (!has_recorded_parameters(state)) {
            load_last_used(state);
        }
        context.first_start = 0;
        params.settings_folder[0] = '\0';
        params.psd_folder[0] = '\0';
        params.batch_folder[0] = '\0';
        context.in_dialog = 0;
        context.pending_tool = 0;
        load_memory_dots(state);

        if (record.advanceState == nullptr) {
            show_notice(Notice::host_unsupported, notice_host(record));
            state.set_result(kResultRefused);
        } else if (!mode_supported(record)) {
            // Multichannel images, and modes whose pixels the filter cannot read or write:
            // refusing tells the user, where rendering would silently change nothing.
            show_notice(Notice::mode_unsupported, notice_host(record), mode_name(record));
            state.set_result(kResultRefused);
        }
    }
    if (state.result_code() != kResultOk) {
        release_working_state(state);
        request_nothing(record);
        return;
    }

    read_scripting_parameters(state);
    if (command_requested(state)) {
        // A command instead of the render: the image stays as it is; Finish records the
        // settings (a recalled dot's among them) and releases the working state.
        if (state.result_code() == kResultOk) {
            run_host_command(state);
        }
        context.show_dialog = 0;
        request_nothing(record);
        return;
    }
    bool ok = true;
    if (context.show_dialog) {
        record_undo_step(state, 1);
        const DialogOutcome outcome = run_main_dialog(state);
        ok = outcome == kDialogOk;
        if (outcome == kDialogUnavailable) {
            // No dialog could be shown: the run is refused, not cancelled by the user.
            context.show_dialog = 0;
            state.set_result(kResultRefused);
            release_working_state(state);
            request_nothing(record);
            return;
        }
    }
    context.show_dialog = 0;

    if (state.result_code() == kResultOk && ok) {
        const int16_t code = render_final(state);
        save_last_used(state);
        if (code != kResultOk) {
            // A host that sees Start fail does not call Finish, so the working state goes now.
            state.set_result(code);
            release_working_state(state);
        }
        return;
    }
    state.set_result(kErrUserCanceled);
    release_working_state(state);
}

void do_continue(PluginState& state) {
    request_nothing(*state.record);
}

void do_finish(PluginState& state) {
    if (!lock_blocks(state)) {
        return;
    }
    write_scripting_parameters(state);
    release_working_state(state);
}

} // namespace lumenfold
