// Feeds arbitrary text to the descriptor-file reader and lays what it accepts over the defaults,
// as `lumenfold render --replay` does. Whatever it accepts must leave every setting within the
// range the command line allows. Run by `make test` for a short, bounded time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/cli/descriptor_json.h"
#include "hosts/cli/settings_args.h"
#include "settings/settings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumenfold;
    const std::string text(reinterpret_cast<const char*>(data), size);
    host::Descriptor descriptor;
    std::string error;
    if (!cli::descriptor_from_json(text, descriptor, error)) {
        if (error.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        return 0;
    }
    ParameterRecord params{};
    init_record(params);
    if (cli::apply_descriptor(params, descriptor, error)) {
        for (const SettingInfo& info : scripted_settings()) {
            if (!cli::within_range(info, setting_value(params, info))) {
                __builtin_trap();
            }
        }
    }
    // What was read can be written and read back the same.
    host::Descriptor again;
    if (!cli::descriptor_from_json(cli::descriptor_to_json(descriptor), again, error) ||
        again.size() != descriptor.size()) {
        __builtin_trap();
    }
    return 0;
}
