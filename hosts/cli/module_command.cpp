/*
 * Carries out one module command by loading the filter module and hosting a single unattended
 * filter run over `image`, with the dialog turned off. The settings travel to the module as the
 * run's recorded descriptor. The command's answer comes back in command.request.status, which is
 * checked after the run's own result code, so a memory failure gives status 6 and any other
 * non-zero result status 1 before the status is read. When command.recorded is set, the descriptor
 * the module left is applied over a copy of `params`.
 */
#include "hosts/cli/module_command.h"

#include "hosts/cli/descriptor_json.h"
#include "hosts/cli/render_command.h"
#include "hosts/inprocess/plugin_module.h"

namespace lumenfold::cli {

int run_module_command(host::HostImage& image, const ParameterRecord& params,
                       ModuleCommand& command, const std::string& what) {
    std::string error;
    // The module is opened anew on every call; if it fails to open, the call ends with status 1
    // before the image is touched.
    auto module = host::PluginModule::open(host::default_plugin_path(), error);
    if (!module) {
        return fail(kFilterFailed, error);
    }
    // Set to -1 before the run, so a run that returns 0 but never fills in the status still counts
    // as failed at the check below.
    command.request.status = -1;
    // A copy, so the caller's options stay unchanged. Its command pointer points into
    // command.request, which must stay alive through filter.run.
    host::HostOptions options = command.options;
    options.command = &command.request;
    options.unattended = true;
    host::FilterHost filter(image, options);
    filter.descriptors().recorded = host::descriptor_from_settings(params);
    host::RunOptions run;
    run.play_info = kPlayNoDialog;
    const host::RunOutcome outcome = filter.run(module->entry(), run);
    // Tested before the general failure check so that memory exhaustion gives status 6 rather than
    // 1.
    if (outcome.result == kErrMemoryFull) {
        return fail(kNoMemory, what + ": not enough memory");
    }
    if (outcome.result != 0 || command.request.status < 0) {
        return fail(kFilterFailed,
                    what + ": the filter failed with code " + std::to_string(outcome.result));
    }
    switch (command.request.status) {
    case kCommandDone:
        break;
    case kCommandBadRequest:
        return fail(kBadCommandLine, what + ": the filter refused the request");
    case kCommandCannotWrite:
        return fail(kBadOutput, what + ": cannot be written (is the folder there and writable?)");
    case kCommandNoMemory:
        return fail(kNoMemory, what + ": not enough memory for the picture");
    case kCommandTooLarge:
        return fail(kBadInput, what + ": the picture is larger than a document can hold (at most " +
                                   "30000 pixels a side, 4 GB of layer data)");
    case kCommandNoFolder:
        return fail(kBadInput, what + ": the folder cannot be read");
    case kCommandEmptyDot:
        return fail(kBadCommandLine, what + ": the dot holds no settings");
    default:
        return fail(kFilterFailed, what + ": the render failed");
    }
    // The copy of params is made first, so any setting the recorded descriptor does not hold keeps
    // the run's value. A missing descriptor, or one that apply_descriptor rejects, gives status 1.
    if (command.recorded != nullptr) {
        *command.recorded = params;
        if (!filter.descriptors().recorded ||
            !apply_descriptor(*command.recorded, *filter.descriptors().recorded, error)) {
            return fail(kFilterFailed, what + ": the filter recorded no settings");
        }
    }
    return kDone;
}

} // namespace lumenfold::cli
