/*
 * Runs the command-line verbs that the filter module carries out itself: the layered PSD export,
 * the presets gallery, the memory-dot page, and listing, storing and clearing memory dots. Each
 * verb builds a ParameterRecord, either from the command line through gather_settings or from
 * init_record's defaults, and a HostImage used for its size and sample type. It then fills a
 * ModuleCommand whose request names the action and hands all three to run_module_command. That
 * call's status is returned unchanged, and success messages go to standard output unless quiet is
 * set.
 */
#include "hosts/cli/export_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "hosts/cli/image_files.h"
#include "hosts/cli/input_files.h"
#include "hosts/cli/module_command.h"
#include "hosts/cli/settings_args.h"
#include "hosts/inprocess/default_image.h"

namespace lumenfold::cli {

namespace {

// The progress bar of an export on standard error.
void show_percent(void*, int32_t percent) {
    // The bar is 40 cells wide and filled in proportion, e.g. 57% gives 57 * 40 / 100 = 22 '#' and
    // 18 spaces; the leading '\r' returns to the line's start so each call redraws the bar in
    // place.
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\rlumenfold: [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), ' ').c_str(), percent);
    // Flushed so each redrawn bar shows at once rather than when the stream next empties.
    std::fflush(stderr);
}

// A picture of the default sky's size with no samples read, for commands that need only a
// filter area.
host::HostImage blank_image(int32_t width, int32_t height, host::SampleType type) {
    // Three colour planes and no alpha plane, whatever the caller will later do with it.
    return host::HostImage::make(width, height, 3, false, type);
}

// Turns the user's 1-based dot number into the request's 0-based index (dot 1 becomes 0).
// `command` is the caller's, so whatever the module writes into its request stays readable after
// the call.
int dot_command(int32_t kind, int dot, const ParameterRecord& params, const std::string& what,
                ModuleCommand& command) {
    // A stored dot keeps a small picture of its sun, shaped like the built-in sky.
    const bool store = kind == kCommandStoreDot;
    // Stores get a picture of the built-in sky's size; every other dot command gets a single
    // pixel.
    host::HostImage one = blank_image(store ? host::kDuskSkyWidth : 1,
                                      store ? host::kDuskSkyHeight : 1, host::SampleType::u8);
    command.request.kind = kind;
    command.request.dot = dot - 1;
    return run_module_command(one, params, command, what);
}

} // namespace

// Order matters: settings first, so a bad setting fails before any file is opened; then the
// input's layout only (read_pixels false), or the default sky's size when no input is named.
int export_psd(const PsdOptions& o) {
    std::string error;
    ParameterRecord params{};
    if (const int status = gather_settings(o.settings, params); status != kDone) {
        return status;
    }
    // Only the picture's size, depth and profile matter: its samples are not read.
    LoadedImage loaded;
    if (o.settings.input.empty()) {
        loaded.image = blank_image(host::kDuskSkyWidth, host::kDuskSkyHeight, host::SampleType::u8);
    } else if (const int status =
                   load_status(load_image(o.settings.input, 1, loaded, error, false), error);
               status != kDone) {
        return status;
    }
    host::SampleType type = loaded.image.type;
    // The depth setting overrides the input's own sample type: 8, 16 and 32 map to u8, u16 and
    // f32; any other value, such as an unset 0, keeps the input's type.
    switch (o.settings.depth) {
    case 8:
        type = host::SampleType::u8;
        break;
    case 16:
        type = host::SampleType::u16;
        break;
    case 32:
        type = host::SampleType::f32;
        break;
    default:
        break;
    }
    // A fresh image of the input's size and the chosen type replaces the loaded one, which is
    // released at once; only its colour profile (loaded.icc) is carried on.
    host::HostImage image = blank_image(loaded.image.width, loaded.image.height, type);
    loaded.image = host::HostImage{};
    if (o.settings.threads > 0) {
        // Set in this process's environment before the module runs; a thread count of 0 or less
        // leaves the environment as it is.
        setenv("LUMENFOLD_THREADS", std::to_string(o.settings.threads).c_str(), 1);
    }
    ModuleCommand command;
    command.request.kind = kCommandPsdExport;
    command.request.path = o.settings.output.c_str();
    command.request.flags = o.elements ? kCommandFlagElements : 0;
    // The bar is drawn only on a terminal, so redirected standard error gets no carriage-return
    // lines.
    const bool bar = !o.settings.quiet && isatty(STDERR_FILENO);
    if (bar) {
        command.request.progress = show_percent;
    }
    command.options.icc_profile = loaded.icc;
    const int status = run_module_command(image, params, command, o.settings.output);
    // Ends the bar's line whatever the status, so later messages start on a fresh line.
    if (bar) {
        std::fputc('\n', stderr);
    }
    if (status == kDone && !o.settings.quiet) {
        // The depth reported comes from `type`: u8 prints 8, u16 prints 16 and anything else 32.
        std::printf("lumenfold: wrote %s (%dx%d, %d-bit%s)\n", o.settings.output.c_str(),
                    image.width, image.height,
                    type == host::SampleType::u8    ? 8
                    : type == host::SampleType::u16 ? 16
                                                    : 32,
                    o.elements ? ", with a layer per element" : "");
    }
    return status;
}

int presets_gallery(const PageCommandOptions& o) {
    struct stat st {};
    // Any failure of stat is reported as a missing folder.
    if (stat(o.folder.c_str(), &st) != 0) {
        return fail(kBadInput, o.folder + ": no such folder");
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(kBadInput, o.folder + ": not a folder");
    }
    // The page names the folder as the user knows it: its full path.
    char* full = realpath(o.folder.c_str(), nullptr);
    // When realpath fails, the folder is named as the user typed it; freeing a null result does
    // nothing.
    const std::string folder = full != nullptr ? std::string(full) : o.folder;
    std::free(full);
    ParameterRecord params{};
    init_record(params);
    host::HostImage one = blank_image(1, 1, host::SampleType::u8);
    ModuleCommand command;
    command.request.kind = kCommandPresetsPage;
    command.request.path = o.output.c_str();
    // `folder` outlives run_module_command, so this pointer into it stays valid for the whole
    // command.
    command.request.folder = folder.c_str();
    command.request.flags = o.open ? kCommandFlagOpenPage : 0;
    const int status = run_module_command(one, params, command, o.output);
    if (status == kDone && !o.quiet) {
        std::printf("lumenfold: wrote %s\n", o.output.c_str());
    }
    return status;
}

int dots_page(const PageCommandOptions& o) {
    int32_t width = 0, height = 0;
    if (o.size.empty()) {
        width = host::kDuskSkyWidth;
        height = host::kDuskSkyHeight;
    } else {
        PixelRect rect;
        // "W,H" is read as a rectangle from the origin: "640,480" becomes "0,0,640,480", giving
        // width 640 and height 480; either side above 1000000 is refused.
        if (!parse_select("0,0," + o.size, rect) || rect.width() > 1000000 ||
            rect.height() > 1000000) {
            return fail(kBadCommandLine,
                        "--size " + o.size + ": expected W,H (whole numbers, 1 to 1000000)");
        }
        width = rect.width();
        height = rect.height();
    }
    // The thumbnails are shaped like a W × H picture: the filter area is that size, but no
    // sample of it is ever touched.
    host::HostImage image = blank_image(width, height, host::SampleType::u8);
    ParameterRecord params{};
    init_record(params);
    ModuleCommand command;
    command.request.kind = kCommandDotsPage;
    command.request.path = o.output.c_str();
    command.request.flags = o.open ? kCommandFlagOpenPage : 0;
    const int status = run_module_command(image, params, command, o.output);
    if (status == kDone && !o.quiet) {
        std::printf("lumenfold: wrote %s\n", o.output.c_str());
    }
    return status;
}

// Only the module learns which dots are held: after the command, request.occupied has a nonzero
// entry for each one, printed here by its 1-based number.
int list_dots() {
    ParameterRecord params{};
    init_record(params);
    ModuleCommand command;
    host::HostImage one = blank_image(1, 1, host::SampleType::u8);
    command.request.kind = kCommandListDots;
    if (const int status = run_module_command(one, params, command, "dots list"); status != kDone) {
        return status;
    }
    int held = 0;
    for (int i = 0; i < kCommandDots; ++i) {
        if (command.request.occupied[i] != 0) {
            std::printf("dot %d\n", i + 1);
            ++held;
        }
    }
    if (held == 0) {
        std::printf("no memory dot holds settings\n");
    }
    return kDone;
}

int store_dot(int dot, const RenderOptions& settings) {
    std::string error;
    // The dot number is checked before the settings are gathered, so a bad dot fails first.
    if (!check_dot(dot, "dots store", error)) {
        return fail(kBadCommandLine, error);
    }
    ParameterRecord params{};
    if (const int status = gather_settings(settings, params); status != kDone) {
        return status;
    }
    ModuleCommand command;
    const int status =
        dot_command(kCommandStoreDot, dot, params, "dots store " + std::to_string(dot), command);
    if (status == kDone && !settings.quiet) {
        std::printf("lumenfold: stored the settings in dot %d\n", dot);
    }
    return status;
}

int clear_dot(int dot) {
    std::string error;
    if (!check_dot(dot, "dots clear", error)) {
        return fail(kBadCommandLine, error);
    }
    ParameterRecord params{};
    // Clearing needs no settings of the user's, so the defaults are sent.
    init_record(params);
    ModuleCommand command;
    return dot_command(kCommandClearDot, dot, params, "dots clear " + std::to_string(dot), command);
}

} // namespace lumenfold::cli
