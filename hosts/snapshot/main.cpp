// lumenfold-snapshot: renders a sun into the built-in dusk picture (or a blank one of a chosen
// kind) through the filter module, as a paint program would, and writes the result as a PNG
// for a person to look at.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "hosts/inprocess/png_output.h"
#include "settings/parameter_record.h"
#include "settings/settings_table.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Printed to stdout for --help with exit 0. It goes to stderr with exit 2 when OUTPUT is missing
// or an argument is not recognised.
constexpr const char* kUsage =
    "usage: lumenfold-snapshot OUTPUT.png [--size WxH] [--depth 8|16|32] [--grey] [--alpha]\n"
    "                          [NAME=VALUE ...]\n"
    "Renders a sun into a dusk sky (or, with --depth, --grey or --alpha, a grey picture of that\n"
    "kind) and writes it as a PNG. NAME is a setting's field name, e.g. sun_radius=60.\n";

// from_chars refuses a leading '+' or space and out-of-range numbers. The end check makes "12x"
// fail too.
bool parse_int(std::string_view text, int32_t& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parse_double(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod on "" stops at its start, which equals its end, so empty text is refused separately.
    return !text.empty() && end == text.c_str() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for bad arguments, 1 when the module, the filter or the PNG write fails, 0 on
    // success.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string output = argv[1];
    // A depth of 0 means --depth was not given.
    int32_t width = 1600, height = 1000, depth = 0;
    bool grey = false, alpha = false;
    ParameterRecord params{};
    init_record(params);
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "--size" or "--depth" given last, with no value, falls through. It has no '=', so it
        // ends in the usage text and exit 2.
        if (arg == "--size" && i + 1 < argc) {
            const std::string_view size = argv[++i];
            const size_t x = size.find('x');
            // The text is split at the first 'x': "800x600" gives 800 and 600. "800x" fails
            // because its empty height does not parse.
            if (x == std::string_view::npos || !parse_int(size.substr(0, x), width) ||
                !parse_int(size.substr(x + 1), height) || width < 1 || height < 1 ||
                width > 30000 || height > 30000) {
                std::fprintf(stderr, "lumenfold-snapshot: --size wants WxH, each 1..30000\n");
                return 2;
            }
        } else if (arg == "--depth" && i + 1 < argc) {
            if (!parse_int(argv[++i], depth) || (depth != 8 && depth != 16 && depth != 32)) {
                std::fprintf(stderr, "lumenfold-snapshot: --depth wants 8, 16 or 32\n");
                return 2;
            }
        } else if (arg == "--grey") {
            grey = true;
        } else if (arg == "--alpha") {
            alpha = true;
        } else if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            const SettingInfo* info = find_setting(arg.substr(0, eq));
            double value = 0;
            if (info == nullptr || !parse_double(std::string(arg.substr(eq + 1)), value)) {
                std::fprintf(stderr, "lumenfold-snapshot: bad setting %s\n", argv[i]);
                return 2;
            }
            set_setting_value(params, *info, value);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    HostImage image;
    // Only with none of --depth, --grey and --alpha is the dusk picture drawn. Any one of them
    // gives a flat picture.
    if (depth == 0 && !grey && !alpha) {
        image = dusk_sky(width, height);
    } else {
        // --grey or --alpha alone, or --depth 8, gives u8.
        const SampleType type = depth == 16   ? SampleType::u16
                                : depth == 32 ? SampleType::f32
                                              : SampleType::u8;
        image = HostImage::make(width, height, grey ? 1 : 3, alpha, type);
        // These are the same grey in each type once written: 60 in u8, 7710 × 255/32768 ≈ 60, and
        // 0.235 × 255 ≈ 60.
        const float mid = type == SampleType::u8 ? 60 : type == SampleType::u16 ? 7710 : 0.235f;
        image.fill(mid);
        // After the fill, the alpha plane is set to 0 on every pixel, so the PNG has alpha 0
        // wherever the filter leaves it.
        if (alpha) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    image.set_sample(x, y, image.colour_planes, 0);
                }
            }
        }
    }

    std::string error;
    // The module is loaded only after every argument has been checked, so usage errors never load
    // it.
    auto module = PluginModule::open(default_plugin_path(), error);
    if (!module) {
        std::fprintf(stderr, "lumenfold-snapshot: %s\n", error.c_str());
        return 1;
    }
    FilterHost host(image);
    host.descriptors().recorded = descriptor_from_settings(params);
    RunOptions run;
    run.play_info = kPlayNoDialog;
    const RunOutcome outcome = host.run(module->entry(), run);
    // Any nonzero result ends the run before a PNG is written.
    if (outcome.result != 0) {
        std::fprintf(stderr, "lumenfold-snapshot: the filter failed with code %d\n",
                     outcome.result);
        return 1;
    }
    if (!write_png(output, image, error)) {
        std::fprintf(stderr, "lumenfold-snapshot: %s\n", error.c_str());
        return 1;
    }
    // The checksum is printed as 16 hex digits, so that two runs can be compared without looking
    // at the pictures.
    std::printf("lumenfold-snapshot: wrote %s (%dx%d), samples %016llx\n", output.c_str(), width,
                height, static_cast<unsigned long long>(image_checksum(image)));
    return 0;
}
