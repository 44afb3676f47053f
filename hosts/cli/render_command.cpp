/*
 * Runs the render command from options to exit status. It checks the blend and selection options,
 * then gathers the settings from defaults, preset, memory dot, replayed descriptor, random draw
 * and --set assignments, in that order. It loads the picture (or the built-in sky), narrows the
 * filter area by the selection and mask, and runs the plugin module through an in-process filter
 * host with the settings replayed as a recorded descriptor. It then writes the picture and, only
 * after that, the recorded descriptor. Every failure is printed through fail and returned as one
 * of the Exit statuses, and render turns any std::bad_alloc into kNoMemory, naming the size
 * render_picture stored as soon as it was known.
 */
#include "hosts/cli/render_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "composite/glue_modes.h"
#include "hosts/cli/descriptor_json.h"
#include "hosts/cli/hdr_blend.h"
#include "hosts/cli/image_files.h"
#include "hosts/cli/input_files.h"
#include "hosts/cli/module_command.h"
#include "hosts/cli/settings_args.h"
#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "platform/whole_file.h"
#include "settings/random_settings.h"
#include "settings/settings_file.h"

namespace lumenfold::cli {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "lumenfold: %s\n", message.c_str());
    return status;
}

namespace {

// The progress bar on standard error.
void show_progress(int32_t done, int32_t total) {
    // A non-positive total would divide by zero below, so nothing is drawn for it.
    if (total <= 0) {
        return;
    }
    const int width = 40;
    // The products are taken in 64 bits so a large done count cannot overflow int. For example, 30
    // of 120 fills 30*40/120 = 10 cells and shows 25%, and the leading carriage return redraws
    // that same line each time.
    const int filled = int(int64_t(done) * width / total);
    std::fprintf(stderr, "\rlumenfold: [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), ' ').c_str(),
                 int(int64_t(done) * 100 / total));
    // The line ends without a newline, so it is flushed to show at once.
    std::fflush(stderr);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int load_status(LoadResult result, const std::string& error) {
    // Each of the three results maps to its own status: bad_image to kBadInput and no_memory to
    // kNoMemory, both printing `error`, and done to kDone.
    switch (result) {
    case LoadResult::bad_image:
        return fail(kBadInput, error);
    case LoadResult::no_memory:
        return fail(kNoMemory, error);
    case LoadResult::done:
        break;
    }
    return kDone;
}

bool check_dot(int dot, const std::string& what, std::string& error) {
    // The accepted range is 1 to kCommandDots inclusive. For example, a dot of 0 is refused with
    // `what` and the number at the front of the message.
    if (dot >= 1 && dot <= kCommandDots) {
        return true;
    }
    error = what + " " + std::to_string(dot) +
            ": memory dots are numbered 1 to 25 (as the dots page names them, \"dot 1\" .. "
            "\"dot 25\")";
    return false;
}

int gather_settings(const RenderOptions& o, ParameterRecord& params) {
    std::string error;
    // The record starts from defaults so that each later source overrides only what it sets.
    // Because the sources are applied in the order the header lists, a later one wins over an
    // earlier one.
    init_record(params);
    if (!o.preset.empty()) {
        // The readability check runs first so its own message is reported as is. After it,
        // read_settings_file distinguishes only "cannot open" from every other non-ok result.
        if (!check_readable(o.preset, error)) {
            return fail(kBadSettingsFile, error);
        }
        const int32_t result = read_settings_file(o.preset, params, true, nullptr);
        if (result == kFileCannotOpen) {
            return fail(kBadSettingsFile, o.preset + ": cannot open the preset");
        }
        if (result != kFileOk) {
            return fail(kBadSettingsFile, o.preset + ": not a Lumenfold preset, or cut short");
        }
    }
    if (o.dot != 0) {
        if (!check_dot(o.dot, "--dot", error)) {
            return fail(kBadCommandLine, error);
        }
        // Recalling a dot goes through the module-command path, which needs a picture, so a 1×1
        // 8-bit RGB image serves. The request counts dots from 0 while the command line counts
        // from 1, and `recorded` points at params so the recalled settings land there.
        host::HostImage one = host::HostImage::make(1, 1, 3, false, host::SampleType::u8);
        ModuleCommand recall;
        recall.request.kind = kCommandRecallDot;
        recall.request.dot = o.dot - 1;
        recall.recorded = &params;
        if (const int status =
                run_module_command(one, params, recall, "--dot " + std::to_string(o.dot));
            status != kDone) {
            return status;
        }
    }
    if (!o.replay.empty()) {
        std::string text;
        host::Descriptor descriptor;
        // The descriptor file is read with a size cap of kMaxDescriptorBytes. Parse or apply
        // errors get the file's path put in front of them.
        if (!read_bounded(o.replay, kMaxDescriptorBytes, "a descriptor file", text, error)) {
            return fail(kBadSettingsFile, error);
        }
        if (!descriptor_from_json(text, descriptor, error) ||
            !apply_descriptor(params, descriptor, error)) {
            return fail(kBadSettingsFile, o.replay + ": " + error);
        }
    }
    if (o.random) {
        // A non-negative --random-seed gives repeatable settings. The default of -1 seeds from the
        // system clock's tick count, and either value is cut to its low 32 bits by the conversion.
        RandomSource random{uint32_t(
            o.random_seed >= 0 ? o.random_seed
                               : std::chrono::system_clock::now().time_since_epoch().count())};
        randomise(random, params);
        set_text(params.settings_name, "random settings");
    }
    // Assignments are applied in their command-line order, so a repeated name keeps its last
    // value. The first bad assignment stops the run.
    for (const std::string& assignment : o.sets) {
        if (!apply_setting(params, assignment, error)) {
            return fail(kBadCommandLine, error);
        }
    }
    return kDone;
}

namespace {

// What the run will do to the picture that a user may not expect, said once before it starts.
void explain(const RenderOptions& o, const host::HostImage& image, int32_t glue) {
    // The explanation is skipped when the run is quiet, when the built-in sky is used, and for
    // 32-bit pictures. Otherwise only two cases speak: the glue "normal", or a picture with alpha
    // under any glue but "composite".
    if (o.quiet || o.input.empty() || image.type == host::SampleType::f32) {
        return;
    }
    if (glue == int32_t(GlueMode::normal)) {
        std::fprintf(stderr, "lumenfold: the glue \"normal\" replaces the picture with the sun on "
                             "black; --set glue=screen adds the sun to the picture\n");
    } else if (image.alpha && glue != int32_t(GlueMode::composite)) {
        std::fprintf(stderr,
                     "lumenfold: the glue \"%s\" makes the layer opaque; --set glue=composite "
                     "keeps its transparency outside the sun\n",
                     glue_name(glue));
    }
}

// The run; `width` and `height` are set as soon as the picture's size is known.
int render_picture(const RenderOptions& o, int64_t& width, int64_t& height) {
    std::string error;
    HdrBlend blend = HdrBlend::add;
    // Both option strings are checked before any settings file or picture is read, so a typo fails
    // fast with kBadCommandLine.
    if (!parse_hdr_blend(o.hdr_blend, blend)) {
        return fail(kBadCommandLine,
                    "--hdr-blend " + o.hdr_blend + ": expected add, screen or none");
    }
    PixelRect area;
    if (!o.select.empty() && !parse_select(o.select, area)) {
        return fail(kBadCommandLine, "--select " + o.select + ": expected X,Y,W,H");
    }
    ParameterRecord params{};
    if (const int status = gather_settings(o, params); status != kDone) {
        return status;
    }

    // The picture. A 32-bit picture the light is laid over needs a second image for the light.
    auto clock = std::chrono::steady_clock::now();
    double read_s = 0, render_s = 0, write_s = 0;
    LoadedImage loaded;
    if (o.input.empty()) {
        // With no input, the built-in dusk sky is used and counted as 8-bit, so the default output
        // depth is 8.
        loaded.image = host::dusk_sky();
        loaded.bits = 8;
    } else {
        // The loader is asked for one float copy when --hdr-blend is none and for two otherwise.
        const int float_copies = blend == HdrBlend::none ? 1 : 2;
        if (const int status = load_status(load_image(o.input, float_copies, loaded, error), error);
            status != kDone) {
            return status;
        }
    }
    host::HostImage& image = loaded.image;
    // The size is stored before anything else can throw, so render's bad_alloc message can name
    // it.
    width = image.width;
    height = image.height;
    // The separate light layer is used only for float pictures with a blend other than none.
    const bool lay_light = image.type == host::SampleType::f32 && blend != HdrBlend::none;
    read_s = seconds_since(clock);

    // The selection.
    host::HostOptions options;
    options.unattended = !o.dialog; // only `edit` has a person watching its windows
    // PixelRect is ordered top, left, bottom, right, so the whole image is {0, 0, height, width}.
    const PixelRect whole{0, 0, image.height, image.width};
    if (o.select.empty()) {
        area = whole;
    } else {
        // A selection wholly outside the image is an error, while one partly outside is clipped.
        // For example, 90,90,20,20 on a 100×100 image becomes {90, 90, 100, 100}.
        if (intersect(area, whole).empty()) {
            return fail(kBadCommandLine, "--select " + o.select + ": outside the " +
                                             std::to_string(image.width) + "x" +
                                             std::to_string(image.height) + " image");
        }
        area = intersect(area, whole);
    }
    if (!o.mask.empty()) {
        if (!load_mask(o.mask, image.width, image.height, options.mask, error)) {
            return fail(kBadInput, error);
        }
        // The filter area is bounded by the mask's non-zero part.
        PixelRect bounds{image.height, image.width, 0, 0};
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                if (options.mask[size_t(y) * size_t(image.width) + size_t(x)] != 0) {
                    bounds = {std::min(bounds.top, y), std::min(bounds.left, x),
                              std::max(bounds.bottom, y + 1), std::max(bounds.right, x + 1)};
                }
            }
        }
        area = intersect(area, bounds);
    }
    options.filter_rect = area;
    options.icc_profile = loaded.icc;
    // The bar is drawn only when standard error is a terminal and the run is not quiet.
    const bool bar = !o.quiet && isatty(STDERR_FILENO);
    if (bar) {
        options.on_progress = show_progress;
    }
    explain(o, image, params.glue);

    // The run, as a paint program makes it: the settings as a recorded descriptor, replayed
    // without the dialog. A 32-bit picture gets the light drawn on a black layer of its own,
    // then laid over it.
    if (o.threads > 0) {
        // The thread count goes to the module through this environment variable, set before the
        // module is opened and overwriting any value already there. A zero or negative count
        // leaves it untouched.
        setenv("LUMENFOLD_THREADS", std::to_string(o.threads).c_str(), 1);
    }
    clock = std::chrono::steady_clock::now();
    std::string recorded;
    // An empty area skips the module entirely, and the picture is still written as loaded.
    if (!area.empty()) {
        auto module = host::PluginModule::open(host::default_plugin_path(), error);
        if (!module) {
            return fail(kFilterFailed, error);
        }
        host::HostImage light;
        if (lay_light) {
            // The light layer has the picture's exact shape, and the filter draws on it instead of
            // on the picture.
            light = host::HostImage::make(image.width, image.height, image.colour_planes,
                                          image.alpha, image.type);
        }
        host::FilterHost filter(lay_light ? light : image, options);
        filter.descriptors().recorded = host::descriptor_from_settings(params);
        host::RunOptions run;
        // The dialog is opened only for `edit`, and otherwise the descriptor is replayed silently.
        run.play_info = o.dialog ? kPlayDisplayDialog : kPlayNoDialog;
        const host::RunOutcome outcome = filter.run(module->entry(), run);
        if (bar) {
            // Reports come at most every two seconds: the bar is completed here.
            if (outcome.result == 0) {
                show_progress(1, 1);
            }
            std::fputc('\n', stderr);
        }
        // Cancel, a refused dialog, memory exhaustion and any other non-zero result each get their
        // own message, and all of them return before any file is written. A refusal without a
        // dialog falls through to the generic code message.
        if (outcome.result == kErrUserCanceled) {
            return fail(kFilterFailed, "the filter was cancelled; nothing was written");
        }
        if (outcome.result == kResultRefused && o.dialog) {
            return fail(kFilterFailed, "the dialog could not be shown; nothing was written "
                                       "(`lumenfold render` runs without one)");
        }
        if (outcome.result == kErrMemoryFull) {
            return fail(kNoMemory, "not enough memory to render a " + std::to_string(image.width) +
                                       " × " + std::to_string(image.height) +
                                       " image; nothing was written");
        }
        if (outcome.result != 0) {
            return fail(kFilterFailed, "the filter failed with code " +
                                           std::to_string(outcome.result) +
                                           "; nothing was written");
        }
        if (lay_light) {
            // The light is combined with the picture only after the run has succeeded.
            lay_light_over(light, image, blend);
        }
        // The descriptor is captured only when --record was given and the host still holds a
        // recorded descriptor after the run.
        if (!o.record.empty() && filter.descriptors().recorded) {
            recorded = descriptor_to_json(*filter.descriptors().recorded);
        }
    }
    render_s = seconds_since(clock);

    // The picture first, then the record: a run whose picture cannot be written leaves the old
    // record as it was.
    clock = std::chrono::steady_clock::now();
    SaveOptions how;
    // An explicit --depth overrides the loaded depth and also turns half-float output off. Without
    // it, the input's bits and half flag carry over.
    how.bits = o.depth != 0 ? o.depth : loaded.bits;
    how.half = o.depth == 0 && loaded.half;
    how.compression = o.compression;
    if (!save_image(o.output, image, how, loaded.icc, error)) {
        return fail(kBadOutput, error);
    }
    write_s = seconds_since(clock);
    // `recorded` is empty when --record was not given, the area was empty or no descriptor
    // remained, and then no record file is touched.
    if (!recorded.empty() &&
        replace_file(o.record, recorded.data(), recorded.size()) != ReplaceResult::done) {
        return fail(kBadOutput, o.record + ": cannot write the descriptor");
    }
    if (!o.quiet) {
        // The success line goes to standard output, while progress, warnings and timings go to
        // standard error.
        std::printf("lumenfold: wrote %s (%dx%d, %d-bit)\n", o.output.c_str(), image.width,
                    image.height, how.bits);
    }
    if (o.timings) {
        std::fprintf(stderr, "lumenfold: read %.3f s, render %.3f s, write %.3f s\n", read_s,
                     render_s, write_s);
    }
    return kDone;
}

} // namespace

// Whether a window can be shown: an X or Wayland display, or Qt's offscreen platform.
bool display_present() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform value beginning with "offscreen" or "minimal" counts as a display. The rfind at
    // position 0 is a prefix test.
    if (platform != nullptr && (std::string(platform).rfind("offscreen", 0) == 0 ||
                                std::string(platform).rfind("minimal", 0) == 0)) {
        return true;
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // An empty DISPLAY or WAYLAND_DISPLAY counts as unset.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

int render(const RenderOptions& options) {
    // This is checked before any file is read, so `edit` without a display fails at once.
    if (options.dialog && !display_present()) {
        return fail(kBadCommandLine, "edit needs a display to show its dialog, and none is set "
                                     "(DISPLAY); `lumenfold render` draws the sun without one");
    }
    int64_t width = 0, height = 0;
    try {
        return render_picture(options, width, height);
    } catch (const std::bad_alloc&) {
        // Any allocation of the run that fails (the host's tile buffers, the light layer, the
        // writer's strips) ends here, before anything was renamed into place.
        if (width == 0) {
            return fail(kNoMemory, "not enough memory for this run; nothing was written");
        }
        return fail(kNoMemory, "not enough memory for a " + std::to_string(width) + " × " +
                                   std::to_string(height) + " image; nothing was written");
    }
}

} // namespace lumenfold::cli
