// lumenfold: runs the Lumenfold filter on image files, driving the filter module through
// PluginMain as a paint program does.
//
// Exit status: 0 done; 1 the filter failed or was cancelled; 2 a bad command line (option,
// setting, value or selection); 3 an input image or mask that cannot be used; 4 an output that
// cannot be written; 5 a preset or descriptor file that cannot be used.

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/cli/image_files.h"
#include "hosts/cli/settings_args.h"
#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "platform/temp_folder.h"
#include "settings/random_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_table.h"

using namespace lumenfold;

namespace {

enum Exit : int {
    kDone = 0,
    kFilterFailed = 1,
    kBadCommandLine = 2,
    kBadInput = 3,
    kBadOutput = 4,
    kBadSettingsFile = 5,
};

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "lumenfold: %s\n", message.c_str());
    return status;
}

struct RenderOptions {
    std::string input;
    std::string output;
    std::string preset;
    std::string replay;
    std::string record;
    std::string select;
    std::string mask;
    std::vector<std::string> sets;
    int depth = 0;
    int threads = 0;
    bool quiet = false;
    bool timings = false;
    bool random = false;
    int64_t random_seed = -1;
};

std::string describe(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

const char* type_name(SettingType t) {
    switch (t) {
    case SettingType::colour:
        return "colour";
    case SettingType::integer:
        return "integer";
    case SettingType::on_off:
        return "on/off";
    case SettingType::floating:
        return "number";
    case SettingType::sun_type:
        return "sun type";
    case SettingType::glue:
        return "glue";
    }
    return "";
}

std::string key_text(uint32_t key) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((key >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

int list_settings() {
    std::printf("%-20s %-5s %-9s %-12s %s\n", "setting", "key", "type", "range", "default");
    for (const SettingInfo& info : scripted_settings()) {
        const std::string range = describe(info.minimum) + ".." + describe(info.maximum);
        std::printf("%-20s %-5s %-9s %-12s %s\n", info.field, key_text(info.key).c_str(),
                    type_name(info.type), range.c_str(), describe(info.default_value).c_str());
    }
    std::printf("\nAlso: sun_color, flare_color, halo_color, spike_color=#rrggbb; "
                "flare_direction, spike_direction=x,y.\nGlues: %s.\nSun types: %s.\n",
                cli::glue_names().c_str(), cli::sun_type_names().c_str());
    return kDone;
}

int show_preset(const std::string& path) {
    ParameterRecord params{};
    init_record(params);
    const int32_t result = read_settings_file(path, params, true, nullptr);
    if (result == kFileCannotOpen) {
        return fail(kBadSettingsFile, path + ": cannot open the preset");
    }
    if (result != kFileOk) {
        return fail(kBadSettingsFile, path + ": not a Lumenfold preset, or cut short");
    }
    for (const SettingInfo& info : scripted_settings()) {
        std::printf("%-20s %s\n", info.field, describe(setting_value(params, info)).c_str());
    }
    return kDone;
}

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// "X,Y,W,H" into a rectangle.
bool parse_select(const std::string& text, PixelRect& rect) {
    int32_t v[4];
    std::istringstream in(text);
    char comma;
    if (!(in >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3]) || !in.eof()) {
        return false;
    }
    if (v[2] <= 0 || v[3] <= 0) {
        return false;
    }
    rect = {v[1], v[0], v[1] + v[3], v[0] + v[2]};
    return true;
}

// The progress bar on standard error.
void show_progress(int32_t done, int32_t total) {
    if (total <= 0) {
        return;
    }
    const int width = 40;
    const int filled = int(int64_t(done) * width / total);
    std::fprintf(stderr, "\rlumenfold: [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), ' ').c_str(),
                 int(int64_t(done) * 100 / total));
    std::fflush(stderr);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int render(const RenderOptions& o) {
    // The picture.
    auto clock = std::chrono::steady_clock::now();
    double read_s = 0, render_s = 0, write_s = 0;
    cli::LoadedImage loaded;
    std::string error;
    if (o.input.empty()) {
        loaded.image = host::dusk_sky();
        loaded.bits = 8;
    } else if (!cli::load_image(o.input, loaded, error)) {
        return fail(kBadInput, error);
    }
    host::HostImage& image = loaded.image;
    read_s = seconds_since(clock);

    // The settings: defaults, preset, replayed descriptor, random, --set.
    ParameterRecord params{};
    init_record(params);
    if (!o.preset.empty()) {
        const int32_t result = read_settings_file(o.preset, params, true, nullptr);
        if (result == kFileCannotOpen) {
            return fail(kBadSettingsFile, o.preset + ": cannot open the preset");
        }
        if (result != kFileOk) {
            return fail(kBadSettingsFile, o.preset + ": not a Lumenfold preset, or cut short");
        }
    }
    if (!o.replay.empty()) {
        std::string text;
        host::Descriptor descriptor;
        if (!read_text(o.replay, text)) {
            return fail(kBadSettingsFile, o.replay + ": cannot open the descriptor");
        }
        if (!cli::descriptor_from_json(text, descriptor, error)) {
            return fail(kBadSettingsFile, o.replay + ": " + error);
        }
        cli::apply_descriptor(params, descriptor);
    }
    if (o.random) {
        RandomSource random{uint32_t(
            o.random_seed >= 0 ? o.random_seed
                               : std::chrono::system_clock::now().time_since_epoch().count())};
        randomise(random, params);
        set_text(params.settings_name, "random settings");
    }
    for (const std::string& assignment : o.sets) {
        if (!cli::apply_setting(params, assignment, error)) {
            return fail(kBadCommandLine, error);
        }
    }

    // The selection.
    host::HostOptions options;
    const PixelRect whole{0, 0, image.height, image.width};
    PixelRect area = whole;
    if (!o.select.empty()) {
        if (!parse_select(o.select, area)) {
            return fail(kBadCommandLine, "--select " + o.select + ": expected X,Y,W,H");
        }
        if (intersect(area, whole).empty()) {
            return fail(kBadCommandLine, "--select " + o.select + ": outside the " +
                                             std::to_string(image.width) + "x" +
                                             std::to_string(image.height) + " image");
        }
        area = intersect(area, whole);
    }
    if (!o.mask.empty()) {
        if (!cli::load_mask(o.mask, image.width, image.height, options.mask, error)) {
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
    const bool bar = !o.quiet && isatty(STDERR_FILENO);
    if (bar) {
        options.on_progress = show_progress;
    }

    // The run, as a paint program makes it: the settings as a recorded descriptor, replayed
    // without the dialog.
    if (o.threads > 0) {
        setenv("LUMENFOLD_THREADS", std::to_string(o.threads).c_str(), 1);
    }
    clock = std::chrono::steady_clock::now();
    if (!area.empty()) {
        auto module = host::PluginModule::open(host::default_plugin_path(), error);
        if (!module) {
            return fail(kFilterFailed, error);
        }
        host::FilterHost filter(image, options);
        filter.descriptors().recorded = host::descriptor_from_settings(params);
        host::RunOptions run;
        run.play_info = kPlayNoDialog;
        const host::RunOutcome outcome = filter.run(module->entry(), run);
        if (bar) {
            // Reports come at most every two seconds: the bar is completed here.
            if (outcome.result == 0) {
                show_progress(1, 1);
            }
            std::fputc('\n', stderr);
        }
        if (outcome.result == kErrUserCanceled) {
            return fail(kFilterFailed, "the filter was cancelled; nothing was written");
        }
        if (outcome.result != 0) {
            return fail(kFilterFailed, "the filter failed with code " +
                                           std::to_string(outcome.result) +
                                           "; nothing was written");
        }
        if (!o.record.empty() && filter.descriptors().recorded) {
            const std::string json = cli::descriptor_to_json(*filter.descriptors().recorded);
            if (replace_file(o.record, json.data(), json.size()) != ReplaceResult::done) {
                return fail(kBadOutput, o.record + ": cannot write the descriptor");
            }
        }
    }

    render_s = seconds_since(clock);
    clock = std::chrono::steady_clock::now();
    const int bits = o.depth != 0 ? o.depth : loaded.bits;
    if (!cli::save_image(o.output, image, bits, o.depth == 0 && loaded.half, loaded.icc, error)) {
        return fail(kBadOutput, error);
    }
    write_s = seconds_since(clock);
    if (!o.quiet) {
        std::printf("lumenfold: wrote %s (%dx%d, %d-bit)\n", o.output.c_str(), image.width,
                    image.height, bits);
    }
    if (o.timings) {
        std::fprintf(stderr, "lumenfold: read %.3f s, render %.3f s, write %.3f s\n", read_s,
                     render_s, write_s);
    }
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lumenfold draws fantasy suns into images."};
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  lumenfold render -o sun.png\n"
               "  lumenfold render photo.jpg -o sunny.jpg --set glue=screen --set sun_radius=60\n"
               "  lumenfold settings\n"
               "Exit status: 0 done, 1 filter failed or cancelled, 2 bad command line, 3 bad input "
               "image or mask, 4 output not written, 5 bad preset or descriptor file.");

    RenderOptions o;
    CLI::App* render_cmd = app.add_subcommand("render", "Draw a sun into an image and write it");
    render_cmd->add_option("input", o.input, "The image (none: a built-in dusk sky)");
    render_cmd->add_option("-o,--output", o.output, "Where to write the result")->required();
    render_cmd->add_option("--preset", o.preset, "Settings from a preset file (.q4q)");
    render_cmd->add_option("--replay", o.replay, "Settings from a recorded descriptor (JSON)");
    render_cmd->add_option("--record", o.record, "Write the descriptor the filter recorded");
    render_cmd->add_option("--set", o.sets, "A setting NAME=VALUE (repeatable)");
    auto* random =
        render_cmd->add_option("--random", o.random_seed, "Random settings, from SEED when given");
    random->expected(0, 1);
    render_cmd->add_option("--select", o.select, "The filter area X,Y,W,H");
    render_cmd->add_option("--mask", o.mask, "A grey image of selection coverage");
    render_cmd->add_option("--depth", o.depth, "Bits per channel of the output")
        ->check(CLI::IsMember({8, 16, 32}));
    render_cmd->add_option("--threads", o.threads, "Worker threads (default: all processors)")
        ->check(CLI::Range(1, 100));
    render_cmd->add_flag("-q,--quiet", o.quiet, "No progress and no messages but errors");
    render_cmd->add_flag("--timings", o.timings,
                         "Print the time spent reading, rendering, writing");
    render_cmd->footer(
        "Settings apply in this order: defaults, --preset, --replay, --random, --set.\n"
        "Examples:\n"
        "  lumenfold render -o sun.png\n"
        "  lumenfold render in.tif -o out.tif --set glue=add --set sun_color=#ffcc80\n"
        "  lumenfold render in.exr -o out.exr --select 100,50,800,600 --record sun.json\n"
        "  lumenfold render in.png -o again.png --replay sun.json");

    CLI::App* settings_cmd = app.add_subcommand("settings", "List every setting");
    settings_cmd->footer("Example:\n  lumenfold settings");

    std::string preset_path;
    CLI::App* preset_cmd = app.add_subcommand("preset", "Work with preset files");
    preset_cmd->require_subcommand(1);
    CLI::App* show_cmd = preset_cmd->add_subcommand("show", "Print a preset's settings");
    show_cmd->add_option("file", preset_path, "The preset (.q4q)")->required();
    show_cmd->footer("Example:\n  lumenfold preset show sunset.q4q");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kDone : kBadCommandLine;
    }
    if (render_cmd->parsed()) {
        o.random = random->count() > 0;
        return render(o);
    }
    if (settings_cmd->parsed()) {
        return list_settings();
    }
    if (show_cmd->parsed()) {
        return show_preset(preset_path);
    }
    return kBadCommandLine;
}
