#pragma once

// `lumenfold render`: an image file (or the built-in sky) through the filter module and back
// to a file, as a paint program runs a filter.

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/cli/image_files.h"
#include "settings/parameter_record.h"

namespace lumenfold::cli {

// The command's exit statuses.
enum Exit : int {
    kDone = 0,
    kFilterFailed = 1,
    kBadCommandLine = 2,
    kBadInput = 3,
    kBadOutput = 4,
    kBadSettingsFile = 5,
    kNoMemory = 6,
};

struct RenderOptions {
    std::string input;
    std::string output;
    std::string preset;
    std::string replay;
    std::string record;
    std::string select;
    std::string mask;
    std::string hdr_blend = "add";
    std::string compression;
    std::vector<std::string> sets;
    int depth = 0;
    int threads = 0;
    bool quiet = false;
    bool timings = false;
    bool random = false;
    int64_t random_seed = -1;
    int dot = 0;         // a memory dot's settings (1 .. 25), 0 for none
    bool dialog = false; // open the filter's dialog, starting from the settings
};

// Prints "lumenfold: MESSAGE" on standard error and returns `status`.
int fail(int status, const std::string& message);

// The run's settings in the documented order: defaults, preset, memory dot, replayed
// descriptor, random, --set. Returns 0 or the exit status after printing why.
int gather_settings(const RenderOptions& options, ParameterRecord& params);

// The exit status of a picture's load: 0, or the status after printing the error.
int load_status(LoadResult result, const std::string& error);

// "N: memory dots are 1 to 25 ..." unless 1 <= dot <= 25.
bool check_dot(int dot, const std::string& what, std::string& error);

int render(const RenderOptions& options);

} // namespace lumenfold::cli
