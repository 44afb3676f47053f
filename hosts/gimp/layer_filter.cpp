/*
 * Runs the filter module on a layer held in memory. It opens the module, builds HostOptions from
 * the LayerRun (filter rectangle, selection mask, whether a dialog may show, progress) and picks
 * the settings the run starts from, then drives the module through FilterHost. For 32-bit float
 * layers the module draws onto a blank copy, and its light is added over the layer afterwards. The
 * module's result code becomes a LayerResult: `changed` is set only on success, and otherwise
 * there is a message for the user.
 */
#include "hosts/gimp/layer_filter.h"

#include <new>

#include "hosts/cli/hdr_blend.h"
#include "hosts/inprocess/descriptor_store.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "platform/temp_folder.h"
#include "settings/undo_dots.h"

namespace lumenfold::layer {

// Starts from the defaults, so that when the private folder cannot be found the caller still gets
// a full record.
ParameterRecord last_used_settings() {
    ParameterRecord params{};
    load_defaults(params);
    std::string folder, error;
    if (private_temp_folder(folder, error)) {
        read_last_used(folder, params);
    }
    return params;
}

LayerResult run_on_layer(LayerRun& run) {
    LayerResult result;
    std::string error;
    // The module is opened on every call. If it cannot be opened, the result comes back with
    // changed false and code 0.
    auto module = host::PluginModule::open(host::default_plugin_path(), error);
    if (!module) {
        result.message = "Lumenfold: cannot load the filter module: " + error;
        return result;
    }
    host::HostOptions options;
    options.filter_rect = run.area;
    // The mask is moved into the options, so the caller must not rely on run.mask after this call.
    options.mask = std::move(run.mask);
    // Only the dialog source runs attended; given and last-used settings run with the unattended
    // flag set.
    options.unattended = run.source != SettingsSource::dialog;
    if (run.progress) {
        // Captures `run` by reference, which is fine because the callback is only called inside
        // host.run below. A total of zero is skipped rather than divided by; for example, done 3
        // of total 12 reports 0.25.
        options.on_progress = [&run](int32_t done, int32_t total) {
            if (total > 0) {
                run.progress(double(done) / double(total));
            }
        };
    }
    try {
        // At 32 bits the filter draws the light alone; it is drawn on a black, transparent copy
        // of the layer and added over the picture, as the command does.
        const bool lay_light = run.layer->type == host::SampleType::f32;
        host::HostImage light;
        if (lay_light) {
            light =
                host::HostImage::make(run.layer->width, run.layer->height, run.layer->colour_planes,
                                      run.layer->alpha, run.layer->type);
        }
        // For float layers the host works on `light`, so the layer's own pixels stay untouched
        // until lay_light_over adds the light after a successful run.
        host::FilterHost host(lay_light ? light : *run.layer, options);
        host::RunOptions how;
        switch (run.source) {
        case SettingsSource::dialog:
            how.play_info = kPlayDisplayDialog;
            break;
        case SettingsSource::given:
            // Given settings replace any recorded descriptor, so the module reads them as its
            // scripted parameters with no dialog.
            host.descriptors().recorded = host::descriptor_from_settings(run.settings);
            how.play_info = kPlayNoDialog;
            break;
        case SettingsSource::last_used:
            host.descriptors().recorded = host::descriptor_from_settings(last_used_settings());
            how.play_info = kPlayNoDialog;
            break;
        }
        const host::RunOutcome outcome = host.run(module->entry(), how);
        result.code = outcome.result;
        if (lay_light && result.code == kResultOk) {
            cli::lay_light_over(light, *run.layer, cli::HdrBlend::add);
        }
    } catch (const std::bad_alloc&) {
        result.message = "Lumenfold: not enough memory for this layer";
        return result;
    }
    switch (result.code) {
    case kResultOk:
        result.changed = true;
        break;
    case kErrUserCanceled:
        break; // the user knows
    case kResultRefused:
        // A refusal is read differently by source: in dialog mode it means no display is
        // available.
        result.message = run.source == SettingsSource::dialog
                             ? "Lumenfold: the dialog cannot be shown here (no display)"
                             : "Lumenfold: the filter refused this layer";
        break;
    case kErrMemoryFull:
        result.message = "Lumenfold: not enough memory for this layer";
        break;
    default:
        result.message = "Lumenfold: the filter failed with code " + std::to_string(result.code);
        break;
    }
    return result;
}

} // namespace lumenfold::layer
