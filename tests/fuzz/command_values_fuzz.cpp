// Feeds arbitrary text to the command's value parsing: a `--set` assignment, or, after the word
// "SELECT ", a `--select` rectangle. An accepted assignment leaves every setting within its
// range; an accepted rectangle is never inverted. Run by `make test` for a short time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/cli/settings_args.h"
#include "settings/settings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumenfold;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("SELECT ", 0) == 0) {
        PixelRect rect;
        if (cli::parse_select(text.substr(7), rect) &&
            (rect.right < rect.left || rect.bottom < rect.top)) {
            __builtin_trap();
        }
        return 0;
    }
    ParameterRecord params{};
    init_record(params);
    std::string error;
    if (cli::apply_setting(params, text, error)) {
        for (const SettingInfo& info : scripted_settings()) {
            if (!cli::within_range(info, setting_value(params, info))) {
                __builtin_trap();
            }
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
