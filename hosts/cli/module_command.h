#pragma once

// The filter module's commands (documents, pages, memory dots) run from the command line: a
// filter run on a picture of the right size whose Start carries out the command instead of
// rendering.

#include <string>

#include "hostapi/filter_record.h"
#include "hosts/inprocess/filter_host.h"
#include "settings/parameter_record.h"

namespace lumenfold::cli {

struct ModuleCommand {
    CommandRequest request{};
    host::HostOptions options; // the filter area, the profile, …; its command is set here
    // When set, the settings the module recorded at the end of the run (a recalled dot's).
    ParameterRecord* recorded = nullptr;
};

// Runs the command with `params` as the run's settings. Returns the command line's exit
// status: 0 when the module carried the command out, otherwise the status that fits the
// module's outcome, after printing one line that starts with `what`.
int run_module_command(host::HostImage& image, const ParameterRecord& params,
                       ModuleCommand& command, const std::string& what);

} // namespace lumenfold::cli
