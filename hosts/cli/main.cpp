// lumenfold: runs the Lumenfold filter on image files, driving the filter module through
// PluginMain as a paint program does.
//
// Exit status: 0 done; 1 the filter failed or was cancelled; 2 a bad command line (option,
// setting, value or selection); 3 an input image or mask that cannot be used; 4 an output that
// cannot be written; 5 a preset or descriptor file that cannot be used; 6 not enough memory.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "hosts/cli/input_files.h"
#include "hosts/cli/render_command.h"
#include "hosts/cli/settings_args.h"
#include "settings/settings_file.h"
#include "settings/settings_table.h"

using namespace lumenfold;
using namespace lumenfold::cli;

namespace {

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
                glue_names().c_str(), sun_type_names().c_str());
    return kDone;
}

int show_preset(const std::string& path) {
    std::string error;
    if (!check_readable(path, error)) {
        return fail(kBadSettingsFile, error);
    }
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

constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 filter failed or cancelled, 2 bad command line, 3 bad input image "
    "or mask, 4 output not written, 5 bad preset or descriptor file, 6 not enough memory.";

int run(int argc, char** argv) {
    CLI::App app{"Lumenfold draws fantasy suns into images."};
    app.require_subcommand(1);
    app.footer(std::string("Examples:\n"
                           "  lumenfold render photo.jpg -o sunny.jpg --set glue=screen\n"
                           "  lumenfold render -o sun.png\n"
                           "  lumenfold settings\n") +
               kExitStatuses);

    RenderOptions o;
    CLI::App* render_cmd = app.add_subcommand("render", "Draw a sun into an image and write it");
    render_cmd->add_option("input", o.input, "The image (none: a built-in dusk sky)");
    render_cmd->add_option("-o,--output", o.output, "Where to write the result")->required();
    render_cmd->add_option("--preset", o.preset, "Settings from a preset file (.q4q)");
    render_cmd->add_option("--replay", o.replay, "Settings from a recorded descriptor (JSON)");
    render_cmd->add_option("--record", o.record,
                           "Write the descriptor the filter recorded (after the image)");
    render_cmd->add_option("--set", o.sets,
                           "A setting NAME=VALUE (repeatable; `lumenfold settings` lists them)");
    auto* random =
        render_cmd->add_option("--random", o.random_seed, "Random settings, from SEED when given");
    random->expected(0, 1);
    render_cmd->add_option("--select", o.select, "The filter area X,Y,W,H");
    render_cmd->add_option("--mask", o.mask, "A grey image of selection coverage");
    render_cmd->add_option("--depth", o.depth, "Bits per channel of the output")
        ->check(CLI::IsMember({8, 16, 32}));
    render_cmd->add_option("--hdr-blend", o.hdr_blend,
                           "32-bit pictures: lay the sun's light over the picture by add "
                           "(default), screen, or none (the light alone)");
    render_cmd->add_option("--compression", o.compression,
                           "The writer's compression, e.g. zip:4, none, piz (default: the "
                           "format's own)");
    render_cmd->add_option("--threads", o.threads, "Worker threads (default: all processors)")
        ->check(CLI::Range(1, 100));
    render_cmd->add_flag("-q,--quiet", o.quiet, "No progress and no messages but errors");
    render_cmd->add_flag("--timings", o.timings,
                         "Print the time spent reading, rendering, writing");
    render_cmd->footer(
        std::string(
            "Settings apply in this order: defaults, --preset, --replay, --random, --set.\n"
            "Settings: `lumenfold settings` lists every NAME with its range and default; the\n"
            "common ones are glue, sun_type, sun_radius, master_brightness, x_center, y_center,\n"
            "flare_count, spike_count, sun_color.\n"
            "The glue decides how the sun meets the picture: \"normal\" (the default) replaces\n"
            "it with the sun on black, \"screen\" or \"add\" add the sun to it, \"composite\"\n"
            "keeps a layer's transparency. 32-bit pictures take no glue: the sun's light is\n"
            "laid over them in linear float (--hdr-blend), values above 1.0 kept.\n"
            "Examples:\n"
            "  Add a sun to a photo:\n"
            "    lumenfold render photo.jpg -o sunny.jpg --set glue=screen\n"
            "  A sun on its own, on black:\n"
            "    lumenfold render black.png -o sun.png --set glue=add\n"
            "  An HDR picture:\n"
            "    lumenfold render sky.exr -o sunny.exr --set sun_radius=40\n"
            "  A preset, placed in the upper left:\n"
            "    lumenfold render photo.tif -o out.tif --preset dawn.q4q --set x_center=0.3 "
            "--set y_center=0.3\n"
            "  Record a run, and replay it on another picture:\n"
            "    lumenfold render a.png -o a-sun.png --set glue=screen --record sun.json\n"
            "    lumenfold render b.png -o b-sun.png --replay sun.json\n") +
        kExitStatuses);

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

} // namespace

// Nothing the command does may end in std::terminate: whatever escapes becomes one line and a
// status.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory, "not enough memory for this run; nothing was written");
    } catch (const std::exception& e) {
        return fail(kFilterFailed, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return fail(kFilterFailed, "unexpected failure");
    }
}
