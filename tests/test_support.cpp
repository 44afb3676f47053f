#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosts/inprocess/plugin_module.h"

namespace lumenfold::testing {

PluginMainProc plugin_entry() {
    static std::string error;
    static const std::unique_ptr<host::PluginModule> module =
        host::PluginModule::open(host::default_plugin_path(), error);
    EXPECT_NE(module, nullptr) << error;
    return module ? module->entry() : nullptr;
}

ParameterRecord default_params() {
    ParameterRecord p{};
    init_record(p);
    return p;
}

} // namespace lumenfold::testing
