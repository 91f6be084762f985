#pragma once
#include <string>

namespace CLI {
class App;
}

namespace devhost {

// `devhost check CONFIG`: the config checked as `run` checks it, the plugin loaded, each device's
// settings audited, then (unless noPoll) each device created and polled once.
struct CheckArguments {
    std::string config;
    std::string plugin;   // overrides the config's, as for run
    std::string workdir;  // overrides the config's, as for run
    bool noPoll = false;
};

CLI::App* AddCheckCommand(CLI::App& app, CheckArguments& args);

// Prints the findings and the poll table; returns the exit status (see the command's --help).
int RunCheck(const CheckArguments& args);

}  // namespace devhost
