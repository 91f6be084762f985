/*
 * Puts the check subcommand on the command line and turns its parsed options into a CheckRequest
 * for RunCheck, whose result becomes the exit status. The options are bound by reference to one
 * CheckArguments, which CLI11 fills while parsing, so the returned Command may run only after
 * that. A config that cannot be used leaves as the exception LoadConfigWithOverrides throws.
 */
#include "cli/CheckCommand.h"

#include <memory>
#include <string>

#include "check/Check.h"

namespace devhost::cli {
namespace {

// An empty plugin or workdir means the option was not given, and the config's own value then
// stands.
struct CheckArguments {
    std::string config;
    std::string plugin;   // overrides the config's, as for run
    std::string workdir;  // overrides the config's, as for run
    bool noPoll = false;
};

CLI::App* AddCheckOptions(CLI::App& app, CheckArguments& args)
{
    CLI::App* check = app.add_subcommand(
        "check", "Check a config before a run: its settings as the plugin will read them, then one poll per device");
    check->add_option("config", args.config, "JSON config, as for run")->required()->type_name("FILE");
    check->add_flag("--no-poll", args.noPoll,
                    "Only check the config and the settings and load the plugin: create no device, connect nowhere");
    check->add_option("--plugin", args.plugin, "Plugin to load (overrides the config, as for run)")->type_name("PATH");
    check
        ->add_option("--workdir", args.workdir,
                     "Working directory in which the plugin finds ini/ (overrides the config, as for run)")
        ->type_name("DIR");
    check->footer(
        "The config is read as run reads it. Each device's settings are checked against what the plugin reads\n"
        "(unknown keys, b_mode, the address, the signal-ID file of mode 1, the thresholds of mode 5); then each\n"
        "device is created, given Init and InitSetting and polled once, and a table gives each poll's outcome.\n"
        "libmodbus's 0.5 s timeouts bound each poll: a refused connection fails at once, a device that does\n"
        "not answer after about 0.5 s. Up to 256 devices poll side by side, so 1000 dead devices take about 2 s.\n"
        "Exit status:\n"
        "  0  no setting gave a warning and every device published (with --no-poll: no warning)\n"
        "  1  a setting gave a warning, or a device did not publish or could not be started\n"
        "  2  bad command line or config\n"
        "  3  the plugin could not be loaded");
    return check;
}

int Check(const CheckArguments& args)
{
    CheckRequest request;
    request.configPath = args.config;
    request.noPoll = args.noPoll;
    // The overrides are merged here, so RunCheck gets a finished config; configPath carries the
    // name as typed beside it.
    request.config = LoadConfigWithOverrides(args.config, args.plugin, args.workdir);
    return RunCheck(request);
}

}  // namespace

Command AddCheckCommand(CLI::App& app)
{
    // CLI11 keeps references to these fields and writes them after this function has returned. The
    // lambda's copy of the shared pointer keeps them alive until the command runs; a local struct
    // would leave the options dangling.
    auto args = std::make_shared<CheckArguments>();
    return {AddCheckOptions(app, *args), [args] { return Check(*args); }};
}

}  // namespace devhost::cli
