#include "hosts/inprocess/plugin_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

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
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::filesystem::path beside =
            std::filesystem::path(self).parent_path() / "lumenfold.8bf";
        std::error_code error;
        if (std::filesystem::is_regular_file(beside, error)) {
            return beside.string();
        }
    }
    return LUMENFOLD_DEFAULT_PLUGIN_PATH;
}

} // namespace lumenfold::host
