#include "hosts/inprocess/plugin_module.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/system_info.h"

namespace lumenfold::host {

std::unique_ptr<PluginModule> PluginModule::open(const std::string& path, std::string& error) {
    // The module and the libraries it brings (the dialog's toolkit among them) stay mapped once
    // closed: such libraries keep process-wide memory, and sometimes threads, that must not
    // lose their code while the process lives; a module opened again is then there at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load filter module " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<PluginMainProc>(dlsym(handle, kPluginMainSymbol));
    if (entry == nullptr) {
        error = "filter module " + path + " has no " + kPluginMainSymbol;
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<PluginModule>(new PluginModule(handle, entry, path));
}

PluginModule::~PluginModule() {
    dlclose(handle_);
}

std::string default_plugin_path() {
    if (const char* path = std::getenv("LUMENFOLD_PLUGIN"); path != nullptr && *path != '\0') {
        return path;
    }
    // An installed host carries the module beside itself.
    if (std::string beside = file_beside_program("lumenfold.8bf"); !beside.empty()) {
        return beside;
    }
    return LUMENFOLD_DEFAULT_PLUGIN_PATH;
}

} // namespace lumenfold::host
