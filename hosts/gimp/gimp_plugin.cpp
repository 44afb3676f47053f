// The GIMP 2.10 plug-in: registers the filter as one procedure, with one parameter per scripted
// setting, and runs it on the active drawable in the three run modes. Registration, run modes
// and messages live here; pixels move in gimp_pixels.cpp; the rest is the hosts' shared code.

#include <libgimp/gimp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostapi/filter_record.h"
#include "hosts/cli/settings_args.h"
#include "hosts/gimp/gimp_pixels.h"
#include "hosts/gimp/layer_filter.h"
#include "settings/settings_table.h"

namespace {

using namespace lumenfold;

constexpr const char* kProcedure = "plug-in-lumenfold";
constexpr int kFixedParams = 3; // run mode, image, drawable

// A setting's parameter name: its field name with dashes, as GIMP's names are written.
std::string parameter_name(const SettingInfo& info) {
    std::string name = info.field;
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

void query() {
    static std::vector<std::string> names, blurbs;
    std::vector<GimpParamDef> params = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    const auto settings = scripted_settings();
    names.reserve(settings.size());
    blurbs.reserve(settings.size());
    for (const SettingInfo& info : settings) {
        names.push_back(parameter_name(info));
        std::string blurb = std::string(info.name) + " (" + cli::range_text(info) + ")";
        if (info.type == SettingType::sun_type) {
            blurb += ": " + cli::sun_type_names();
        } else if (info.type == SettingType::glue) {
            blurb += ": " + cli::glue_names();
        }
        blurbs.push_back(blurb);
        params.push_back({info.type == SettingType::floating ? GIMP_PDB_FLOAT : GIMP_PDB_INT32,
                          const_cast<gchar*>(names.back().c_str()),
                          const_cast<gchar*>(blurbs.back().c_str())});
    }
    gimp_install_procedure(
        kProcedure, "Draws a fantasy sun into the layer",
        "Draws a sun of layered elements (a textured, flat or eclipse disc, a halo, a spectral "
        "bow, streaky flares and diffraction spikes) into the active layer or its selection, and "
        "lays it into the pixels by one of nineteen glues. Interactively the filter's own dialog "
        "opens; from scripts every setting is a parameter; Repeat uses the last settings. "
        "8-bit, 16-bit and 32-bit float images are worked on at their precision; half, double "
        "and 32-bit integer images are worked on as 32-bit float and converted back.",
        "Lumenfold", "Lumenfold", "2026", "_Lumenfold...", "RGB*, GRAY*", GIMP_PLUGIN,
        gint(params.size()), 0, params.data(), nullptr);
    gimp_plugin_menu_register(kProcedure, "<Image>/Filters/Light and Shadow");
}

// Why the drawable cannot be filtered, or empty when it can.
std::string refusal(gint32 image, gint32 drawable) {
    if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable)) {
        return "Lumenfold: there is no layer to draw into.";
    }
    if (gimp_item_is_group(drawable)) {
        return "Lumenfold cannot draw into a layer group: choose one of its layers.";
    }
    if (gimp_item_is_text_layer(drawable)) {
        return "Lumenfold cannot draw into a text layer: rasterize it first (Layer → Discard Text "
               "Information).";
    }
    if (gimp_item_is_layer_mask(drawable) || gimp_item_is_channel(drawable)) {
        return "Lumenfold draws into layers, not into channels or masks: choose a layer.";
    }
    if (gimp_drawable_is_indexed(drawable) || gimp_image_base_type(image) == GIMP_INDEXED) {
        return "Lumenfold cannot draw into an indexed image: change the mode to RGB or Grayscale "
               "first (Image → Mode).";
    }
    return {};
}

// Times the steps of a call when asked to, and prints them on one line.
class Stopwatch {
public:
    explicit Stopwatch(bool on) : on_(on), last_(std::chrono::steady_clock::now()) {}
    void lap(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        if (on_) {
            char text[64];
            std::snprintf(text, sizeof text, "%s%s %.3f s", line_.empty() ? "" : ", ", step,
                          std::chrono::duration<double>(now - last_).count());
            line_ += text;
        }
        last_ = now;
    }
    void report() const {
        if (on_) {
            std::fprintf(stderr, "lumenfold: %s\n", line_.c_str());
        }
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_;
    std::string line_;
};

// The settings of a non-interactive call; false with `error` for a value out of its range.
bool settings_from(const GimpParam* param, ParameterRecord& params, std::string& error) {
    load_defaults(params);
    const auto settings = scripted_settings();
    for (size_t i = 0; i < settings.size(); ++i) {
        const SettingInfo& info = settings[i];
        const GimpParam& p = param[kFixedParams + i];
        const double value =
            info.type == SettingType::floating ? p.data.d_float : double(p.data.d_int32);
        if (!std::isfinite(value) || !cli::within_range(info, value)) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", value);
            error = "Lumenfold: " + parameter_name(info) + " must be within " +
                    cli::range_text(info) + ", not " + shown;
            return false;
        }
        set_setting_value(params, info, value);
    }
    return true;
}

// Lays the layer's new pixels into the drawable as one undo step. The filter has applied the
// selection's soft edge itself, so the selection is lifted while the shadow is merged (GIMP
// would apply it a second time) and put back afterwards, all in the same undo group.
void commit(gint32 image, gint32 drawable, const gimp::LayerFormat& format,
            const host::HostImage& layer, bool selected) {
    gimp::write_shadow(drawable, format, layer);
    gimp_image_undo_group_start(image);
    gint32 saved = -1;
    if (selected) {
        saved = gimp_selection_save(image);
        gimp_selection_none(image);
    }
    gimp_drawable_merge_shadow(drawable, TRUE);
    if (saved != -1) {
        gimp_image_select_item(image, GIMP_CHANNEL_OP_REPLACE, saved);
        gimp_image_remove_channel(image, saved);
    }
    gimp_image_undo_group_end(image);
    gimp_drawable_update(drawable, 0, 0, layer.width, layer.height);
}

void run(const gchar*, gint nparams, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
    // GIMP reads the return values after run() has returned: they outlive the call.
    static GimpParam values[2];
    static std::string message;
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    const auto fail = [&](GimpPDBStatusType status, const std::string& text) {
        values[0].data.d_status = status;
        if (!text.empty()) {
            message = text;
            *nreturn_vals = 2;
            values[1].type = GIMP_PDB_STRING;
            values[1].data.d_string = const_cast<gchar*>(message.c_str());
        }
    };
    if (nparams < kFixedParams) {
        fail(GIMP_PDB_CALLING_ERROR, "Lumenfold: run mode, image and drawable are needed");
        return;
    }
    const auto mode = GimpRunMode(param[0].data.d_int32);
    const gint32 image = param[1].data.d_image;
    const gint32 drawable = param[2].data.d_drawable;
    gegl_init(nullptr, nullptr);

    if (const std::string why = refusal(image, drawable); !why.empty()) {
        fail(GIMP_PDB_EXECUTION_ERROR, why);
        return;
    }
    gint x = 0, y = 0, width = 0, height = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height)) {
        fail(GIMP_PDB_EXECUTION_ERROR,
             "Lumenfold: the selection does not touch this layer; select part of it, or nothing.");
        return;
    }

    layer::LayerRun job;
    switch (mode) {
    case GIMP_RUN_INTERACTIVE:
        job.source = layer::SettingsSource::dialog;
        break;
    case GIMP_RUN_NONINTERACTIVE: {
        if (nparams != kFixedParams + gint(scripted_settings().size())) {
            fail(GIMP_PDB_CALLING_ERROR,
                 "Lumenfold: " + std::to_string(kFixedParams + scripted_settings().size()) +
                     " parameters are needed, not " + std::to_string(nparams));
            return;
        }
        std::string error;
        if (!settings_from(param, job.settings, error)) {
            fail(GIMP_PDB_CALLING_ERROR, error);
            return;
        }
        job.source = layer::SettingsSource::given;
        break;
    }
    case GIMP_RUN_WITH_LAST_VALS:
    default:
        job.source = layer::SettingsSource::last_used;
        break;
    }

    // LUMENFOLD_TIMINGS=1 prints where the time of the call went, as the command's --timings.
    const char* timings = std::getenv("LUMENFOLD_TIMINGS");
    Stopwatch clock(timings != nullptr && *timings == '1');
    const gimp::LayerFormat format = gimp::layer_format(image, drawable);
    host::HostImage pixels;
    std::string error;
    if (!gimp::read_layer(drawable, format, pixels, error)) {
        fail(GIMP_PDB_EXECUTION_ERROR, error);
        return;
    }
    job.layer = &pixels;
    job.area = PixelRect{y, x, y + height, x + width};
    job.mask = gimp::read_selection(image, drawable);
    clock.lap("read");
    const bool selected = !job.mask.empty();
    gimp_progress_init("Lumenfold");
    job.progress = [](double done) {
        gimp_progress_update(done);
    };

    const layer::LayerResult result = layer::run_on_layer(job);
    clock.lap("render");
    if (!result.changed) {
        // A cancel in the dialog leaves everything as it was and says nothing more.
        fail(result.code == kErrUserCanceled ? GIMP_PDB_CANCEL : GIMP_PDB_EXECUTION_ERROR,
             result.message);
        return;
    }
    gimp_progress_update(1.0);
    commit(image, drawable, format, pixels, selected);
    clock.lap("write and merge");
    clock.report();
    if (mode != GIMP_RUN_NONINTERACTIVE) {
        gimp_displays_flush();
    }
}

} // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
