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

#include "hosts/cli/export_commands.h"
#include "hosts/cli/input_files.h"
#include "hosts/cli/render_command.h"
#include "hosts/cli/settings_args.h"
#include "settings/settings_file.h"
#include "settings/settings_table.h"

using namespace lumenfold;
using namespace lumenfold::cli;

namespace {

// Formats with the stream's default notation, six significant digits, so 0.5 prints as "0.5" and
// 10000000 as "1e+07". The settings table uses it for ranges, defaults and preset values.
std::string describe(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Gives the word shown in the type column of the settings table. The empty string after the switch
// is what a value outside the listed enumerators gets.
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

// Unpacks a four-byte key into four characters, most significant byte first: 0x41424344 gives
// "ABCD". Each byte is copied as it is, printable or not, so the key column is always four
// characters wide.
std::string key_text(uint32_t key) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((key >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

// Prints one fixed-width row per scripted setting, in the order scripted_settings gives them. A
// note follows that names the colour and direction options, which take #rrggbb or x,y values, and
// lists the glue and sun-type names. Always returns status 0.
int list_settings() {
    std::printf("%-20s %-5s %-9s %-12s %s\n", "setting", "key", "type", "range", "default");
    for (const SettingInfo& info : scripted_settings()) {
        // A setting with minimum 0 and maximum 100 gets the range text "0..100".
        const std::string range = describe(info.minimum) + ".." + describe(info.maximum);
        std::printf("%-20s %-5s %-9s %-12s %s\n", info.field, key_text(info.key).c_str(),
                    type_name(info.type), range.c_str(), describe(info.default_value).c_str());
    }
    std::printf("\nAlso: sun_color, flare_color, halo_color, spike_color=#rrggbb; "
                "flare_direction, spike_direction=x,y.\nGlues: %s.\nSun types: %s.\n",
                glue_names().c_str(), sun_type_names().c_str());
    return kDone;
}

// Checks readability first, so a path that cannot be read fails with check_readable's reason
// before any parsing. Every failure here leaves with status 5.
int show_preset(const std::string& path) {
    std::string error;
    if (!check_readable(path, error)) {
        return fail(kBadSettingsFile, error);
    }
    // The record is zeroed and then given init_record's starting values before the file is read
    // into it.
    ParameterRecord params{};
    init_record(params);
    const int32_t result = read_settings_file(path, params, true, nullptr);
    // An open failure and any other non-ok result are told apart only to choose the message; both
    // give status 5.
    if (result == kFileCannotOpen) {
        return fail(kBadSettingsFile, path + ": cannot open the preset");
    }
    if (result != kFileOk) {
        return fail(kBadSettingsFile, path + ": not a Lumenfold preset, or cut short");
    }
    // Prints each scripted setting's value as read_settings_file left it in the record, through
    // the same describe formatting the settings table uses.
    for (const SettingInfo& info : scripted_settings()) {
        std::printf("%-20s %s\n", info.field, describe(setting_value(params, info)).c_str());
    }
    return kDone;
}

// The options that choose the settings, shared by every command that renders a sun.
CLI::Option* add_settings_options(CLI::App* cmd, RenderOptions& o) {
    cmd->add_option("--preset", o.preset, "Settings from a preset file (.q4q)");
    cmd->add_option("--dot", o.dot, "Settings from memory dot N (1 to 25)");
    cmd->add_option("--replay", o.replay, "Settings from a recorded descriptor (JSON)");
    cmd->add_option("--set", o.sets,
                    "A setting NAME=VALUE (repeatable; `lumenfold settings` lists them)");
    // The option is returned so the caller can test count() after parsing. With expected(0, 1),
    // --random may appear bare or with a seed, and a bare --random leaves random_seed unchanged,
    // so only count() shows that it was given.
    auto* random =
        cmd->add_option("--random", o.random_seed, "Random settings, from SEED when given");
    random->expected(0, 1);
    return random;
}

// Shared by the footers of every command that takes the settings options.
constexpr const char* kSettingsOrder =
    "Settings apply in this order: defaults, --preset, --dot, --replay, --random, --set.\n";

// Appended to the main and per-command help; it must stay in step with the status constants that
// run and fail return.
constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 filter failed or cancelled, 2 bad command line, 3 bad input image "
    "or mask, 4 output not written, 5 bad preset or descriptor file, 6 not enough memory.";

// Builds the whole command tree, parses once, then runs the first parsed command in the order
// tested below. Each command binds to its own local options object, which must outlive app.parse,
// because CLI11 writes the parsed values through references to those objects.
int run(int argc, char** argv) {
    CLI::App app{"Lumenfold draws fantasy suns into images."};
    // Exactly one top-level command: none, or two, makes parse throw, and that ends in status 2.
    app.require_subcommand(1);
    app.footer(std::string("Examples:\n"
                           "  lumenfold render photo.jpg -o sunny.jpg --set glue=screen\n"
                           "  lumenfold render -o sun.png\n"
                           "  lumenfold psd photo.jpg -o sun.psd --set glue=screen\n"
                           "  lumenfold gallery ~/presets -o presets.html\n"
                           "  lumenfold dots list\n"
                           "  lumenfold settings\n") +
               kExitStatuses);

    // render and edit fill separate RenderOptions objects, so the values of one command never
    // reach the other.
    RenderOptions o;
    CLI::App* render_cmd = app.add_subcommand("render", "Draw a sun into an image and write it");
    render_cmd->add_option("input", o.input, "The image (none: a built-in dusk sky)");
    render_cmd->add_option("-o,--output", o.output, "Where to write the result")->required();
    auto* random = add_settings_options(render_cmd, o);
    render_cmd->add_option("--record", o.record,
                           "Write the descriptor the filter recorded (after the image)");
    render_cmd->add_option("--select", o.select, "The filter area X,Y,W,H");
    render_cmd->add_option("--mask", o.mask, "A grey image of selection coverage");
    // Values other than 8, 16 and 32 are refused during parsing and end in status 2; the same
    // holds for the --threads range below.
    render_cmd->add_option("--depth", o.depth, "Bits per channel of the output")
        ->check(CLI::IsMember({8, 16, 32}));
    render_cmd->add_option("--hdr-blend", o.hdr_blend,
                           "32-bit pictures: lay the sun's light over the picture by add "
                           "(default), screen, or none (the light alone)");
    render_cmd->add_option("--compression", o.compression,
                           "The writer's compression: zip, zip:0..9 or none for PNG; zip, "
                           "zip:1..9, lzw, packbits or none for TIFF; jpeg:1..100 for JPEG; "
                           "OpenEXR's piz, zips, dwaa... (default: the format's own)");
    render_cmd->add_option("--threads", o.threads, "Worker threads (default: all processors)")
        ->check(CLI::Range(1, 100));
    render_cmd->add_flag("-q,--quiet", o.quiet, "No progress and no messages but errors");
    render_cmd->add_flag("--timings", o.timings,
                         "Print the time spent reading, rendering, writing");
    render_cmd->footer(
        std::string(
            std::string(kSettingsOrder) +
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

    // edit goes through the same render path, with dialog set after parsing.
    RenderOptions edit;
    CLI::App* edit_cmd =
        app.add_subcommand("edit", "Tune a sun in the filter's dialog, then draw it and write it");
    edit_cmd->add_option("input", edit.input, "The image (none: a built-in dusk sky)");
    edit_cmd->add_option("-o,--output", edit.output, "Where to write the result")->required();
    auto* edit_random = add_settings_options(edit_cmd, edit);
    edit_cmd->add_option("--record", edit.record,
                         "Write the descriptor of the settings chosen (to replay with render)");
    edit_cmd->add_option("--depth", edit.depth, "Bits per channel of the output")
        ->check(CLI::IsMember({8, 16, 32}));
    edit_cmd->add_option("--threads", edit.threads, "Worker threads")->check(CLI::Range(1, 100));
    edit_cmd->add_flag("-q,--quiet", edit.quiet, "No messages but errors");
    edit_cmd->footer(std::string(kSettingsOrder) +
                     "The dialog starts from these settings. OK draws the sun and writes OUTPUT; "
                     "Cancel\nwrites nothing and exits with status 1. It needs a display.\n"
                     "Example:\n  lumenfold edit photo.jpg -o sunny.jpg --set glue=screen "
                     "--record sun.json\n" +
                     std::string(kExitStatuses));

    // psd binds its settings options to the RenderOptions inside PsdOptions; --elements is the
    // only field of its own.
    PsdOptions psd;
    CLI::App* psd_cmd = app.add_subcommand(
        "psd", "Write the sun as a layered document (.psd) to composite by hand");
    psd_cmd->add_option("input", psd.settings.input,
                        "The picture whose size, depth and profile the document takes (none: the "
                        "built-in sky's size); its pixels are not used");
    psd_cmd->add_option("-o,--output", psd.settings.output, "The document to write")->required();
    psd_cmd->add_option("--depth", psd.settings.depth, "Bits per channel: 8, 16 or 32 (float)")
        ->check(CLI::IsMember({8, 16, 32}));
    psd_cmd->add_flag("--elements", psd.elements,
                      "Add a hidden layer per element (disc, halo, bow, flares, spikes) above "
                      "\"layer 1\", each alone, laid on with \"screen\"");
    auto* psd_random = add_settings_options(psd_cmd, psd.settings);
    psd_cmd->add_option("--threads", psd.settings.threads, "Worker threads")
        ->check(CLI::Range(1, 100));
    psd_cmd->add_flag("-q,--quiet", psd.settings.quiet, "No progress and no messages but errors");
    psd_cmd->footer(std::string(kSettingsOrder) +
                    "The document holds one layer, \"layer 1\": the sun with its transparency, "
                    "and a merged\nimage of it over a checkerboard (32-bit: the layer's floats). "
                    "With --elements, show the\nelement layers and hide \"layer 1\" to re-balance "
                    "the sun's parts.\nExamples:\n"
                    "  lumenfold psd photo.jpg -o sun.psd --set glue=screen\n"
                    "  lumenfold psd -o sun16.psd --depth 16 --elements\n" +
                    std::string(kExitStatuses));

    PageCommandOptions gallery;
    CLI::App* gallery_cmd =
        app.add_subcommand("gallery", "Write a web page of the presets (.q4q) in a folder");
    gallery_cmd->add_option("folder", gallery.folder, "The folder of presets")->required();
    gallery_cmd->add_option("-o,--output", gallery.output, "The page to write (.html)")->required();
    gallery_cmd->add_flag("--open", gallery.open, "Open the page in the desktop's browser");
    gallery_cmd->add_flag("-q,--quiet", gallery.quiet, "No messages but errors");
    gallery_cmd->footer(std::string("The pictures go into a folder \"web_images\" beside the "
                                    "page.\nExample:\n  lumenfold gallery ~/presets -o "
                                    "presets.html\n") +
                        kExitStatuses);

    // store and clear both bind their N to this one int. dots requires exactly one subcommand, so
    // only one of them writes it in a run.
    int dot_number = 0;
    RenderOptions dot_settings;
    PageCommandOptions dots_page_options;
    CLI::App* dots_cmd = app.add_subcommand(
        "dots", "Work with the memory dots (the same 25 dots the filter's dialog keeps)");
    dots_cmd->require_subcommand(1);
    dots_cmd->footer("Dots are numbered 1 to 25, as the dots page names them (\"dot 1\" .. "
                     "\"dot 25\").\nExamples:\n  lumenfold dots store 3 --set glue=screen\n"
                     "  lumenfold render photo.jpg -o out.jpg --dot 3\n"
                     "  lumenfold dots page -o dots.html --size 1000,500\n");
    CLI::App* dots_list = dots_cmd->add_subcommand("list", "Print the dots that hold settings");
    CLI::App* dots_store = dots_cmd->add_subcommand("store", "Store settings in dot N");
    dots_store->add_option("N", dot_number, "The dot, 1 to 25")->required();
    auto* store_random = add_settings_options(dots_store, dot_settings);
    dots_store->add_flag("-q,--quiet", dot_settings.quiet, "No messages but errors");
    // store takes the settings options but renders nothing, so its footer holds only the settings
    // order.
    dots_store->footer(kSettingsOrder);
    CLI::App* dots_clear = dots_cmd->add_subcommand("clear", "Empty dot N");
    dots_clear->add_option("N", dot_number, "The dot, 1 to 25")->required();
    CLI::App* dots_page_cmd =
        dots_cmd->add_subcommand("page", "Write a web page of the dots' suns");
    dots_page_cmd->add_option("-o,--output", dots_page_options.output, "The page (.html)")
        ->required();
    dots_page_cmd->add_option("--size", dots_page_options.size,
                              "W,H: thumbnails shaped like a W x H picture (default: the "
                              "built-in sky's size); the longer side is 300 pixels");
    dots_page_cmd->add_flag("--open", dots_page_options.open,
                            "Open the page in the desktop's browser");
    dots_page_cmd->add_flag("-q,--quiet", dots_page_options.quiet, "No messages but errors");

    CLI::App* settings_cmd = app.add_subcommand("settings", "List every setting");
    settings_cmd->footer("Example:\n  lumenfold settings");

    std::string preset_path;
    CLI::App* preset_cmd = app.add_subcommand("preset", "Work with preset files");
    preset_cmd->require_subcommand(1);
    CLI::App* show_cmd = preset_cmd->add_subcommand("show", "Print a preset's settings");
    show_cmd->add_option("file", preset_path, "The preset (.q4q)")->required();
    show_cmd->footer("Example:\n  lumenfold preset show sunset.q4q");

    // CLI11 also throws ParseError for --help, after which app.exit prints the help and returns 0,
    // so the command ends with status 0. For any other parse error, app.exit prints the message
    // and its code is replaced by status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kDone : kBadCommandLine;
    }
    // random is derived from the option's count only after parsing, because it cannot be bound
    // directly (see add_settings_options).
    if (render_cmd->parsed()) {
        o.random = random->count() > 0;
        return render(o);
    }
    if (edit_cmd->parsed()) {
        edit.random = edit_random->count() > 0;
        // dialog is the only field that separates an edit run from a render run here.
        edit.dialog = true;
        return render(edit);
    }
    if (psd_cmd->parsed()) {
        psd.settings.random = psd_random->count() > 0;
        return export_psd(psd);
    }
    if (gallery_cmd->parsed()) {
        return presets_gallery(gallery);
    }
    if (dots_list->parsed()) {
        return list_dots();
    }
    if (dots_store->parsed()) {
        dot_settings.random = store_random->count() > 0;
        return store_dot(dot_number, dot_settings);
    }
    if (dots_clear->parsed()) {
        return clear_dot(dot_number);
    }
    if (dots_page_cmd->parsed()) {
        return dots_page(dots_page_options);
    }
    if (settings_cmd->parsed()) {
        return list_settings();
    }
    if (show_cmd->parsed()) {
        return show_preset(preset_path);
    }
    // Reached only when none of the commands tested above was parsed.
    return kBadCommandLine;
}

} // namespace

// Nothing the command does may end in std::terminate: whatever escapes becomes one line and a
// status.
int main(int argc, char** argv) {
    // A bad_alloc maps to status 6, any other std::exception to status 1 with its message, and
    // anything else to status 1 with a fixed message.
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
