#pragma once

#include <memory>
#include <string>

#include "hostapi/filter_record.h"

namespace lumenfold::host {

// A filter module loaded into this process. Unloaded when destroyed.
class PluginModule {
public:
    // Loads the module at `path` and finds its entry point; nullptr with `error` set on failure.
    static std::unique_ptr<PluginModule> open(const std::string& path, std::string& error);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    PluginMainProc entry() const { return entry_; }
    const std::string& path() const { return path_; }

private:
    PluginModule(void* handle, PluginMainProc entry, std::string path)
        : handle_(handle), entry_(entry), path_(std::move(path)) {}

    void* handle_;
    PluginMainProc entry_;
    std::string path_;
};

// Where the module is: the environment variable LUMENFOLD_PLUGIN when set, else lumenfold.8bf
// beside the running program (an installed host), else the module the build made.
std::string default_plugin_path();

} // namespace lumenfold::host
