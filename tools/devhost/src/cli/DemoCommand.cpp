/*
 * Sets up the demo subcommand and starts either the standard demo or the alarms demo. The options
 * are parsed straight into a shared DemoOptions; Demo then works on a copy, in which it resolves
 * paths and fills in defaults that depend on --alarms. Stop signals are installed last, just
 * before the chosen demo starts.
 */
#include "cli/DemoCommand.h"

#include <memory>
#include <string>

#include "config/Config.h"
#include "config/Paths.h"
#include "demo/AlarmsDemo.h"
#include "demo/Demo.h"
#include "run/StopSignal.h"

namespace devhost::cli {
namespace {

CLI::App* AddDemoOptions(CLI::App& app, DemoOptions& options)
{
    CLI::App* demo = app.add_subcommand(
        "demo", "Start the field-device simulator, run one device for a few rounds and explain the output");
    demo->add_option("--rounds", options.rounds, "Rounds to run")->check(AtLeastOne())->capture_default_str();
    // The same bounds as run's --period, so a period accepted here is accepted there too.
    demo->add_option("--period", options.periodSeconds, "Seconds between polls")
        ->check(Seconds(kMinPeriodSeconds, kMaxPeriodSeconds))
        ->capture_default_str();
    demo->add_option("--plugin", options.plugin,
                     "Plugin to load (default: rizodar7.so, with --alarms tankmonitor.so, in ../lib/rizodar7/plugins/ "
                     "or beside devhost)")
        ->type_name("PATH");
    demo->add_flag("--keep", options.keep, "Keep the temporary working directory with ini/ and the journal");
    // With TakeLast a repeated --report uses the last name given, where CLI11 would by default
    // refuse the repeat.
    demo->add_option("--report", options.report,
                     "Write the run's HTML report to FILE (default: devhost-demo.html, with --alarms "
                     "devhost-alarms-demo.html, in the current directory)")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    demo->add_flag("--alarms", options.alarms,
                   "Run the example tank-monitor device instead: alarms raised and cleared, analog-output reports");
    demo->footer(
        "Exit status:\n"
        "  0  the demo ran and wrote its report\n"
        "  1  something it asked for did not happen: the simulator, a device, the journal or the report\n"
        "  2  bad command line\n"
        "  3  the plugin could not be loaded");
    return demo;
}

int Demo(DemoOptions options, const CLI::App& demo)
{
    // An empty name must stay empty, as it means that no plugin was chosen.
    if (!options.plugin.empty()) {
        options.plugin = AbsolutePath(options.plugin, CurrentDirectory());
    }
    // The default name depends on --alarms, so it can be picked only after parsing.
    options.report =
        AbsolutePath(options.report.empty() ? DefaultDemoReport(options.alarms) : options.report, CurrentDirectory());
    // Asks the parser whether --rounds was given instead of comparing values: a user who types the
    // ordinary default together with --alarms still gets that number, not kAlarmsDemoRounds.
    if (options.alarms && demo.get_option("--rounds")->count() == 0) {
        options.rounds = kAlarmsDemoRounds;
    }
    InstallStopSignals();
    return options.alarms ? RunAlarmsDemo(options) : RunDemo(options);
}

}  // namespace

Command AddDemoCommand(CLI::App& app)
{
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = AddDemoOptions(app, *options);
    // The parent app owns the subcommand behind this plain pointer, so the command must run while
    // that app is alive.
    return {demo, [options, demo] { return Demo(*options, *demo); }};
}

}  // namespace devhost::cli
