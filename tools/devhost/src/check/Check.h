#pragma once
#include <string>

#include "config/Config.h"

namespace devhost {

// `devhost check CONFIG`: the config checked as `run` checks it, the plugin loaded, each device's
// settings audited, then (unless noPoll) each device created and polled once.
struct CheckRequest {
    std::string configPath;  // as the command line names it, for the first lines
    RunConfig config;        // --plugin and --workdir already in place
    bool noPoll = false;
};

// Prints the findings and the poll table; returns the exit status (see the command's --help).
// Throws tools::Error when the check cannot be made (the workdir, the plugin).
int RunCheck(const CheckRequest& request);

}  // namespace devhost
