/*
 * Turns the run subcommand's options into a RunRequest and hands it to RunAndReport, whose result
 * is the exit status. CLI11 checks each value and the forbidden combinations while parsing; Run
 * then loads the config, applies the overrides, makes the paths absolute and compares outputs with
 * inputs. Stop signals are installed only after all this has passed, so a refused command line or
 * config ends before any device is started.
 */
#include "cli/RunCommand.h"

#include <memory>
#include <string>

#include "common/Error.h"
#include "config/Config.h"
#include "config/Paths.h"
#include "outputs/OutputFile.h"
#include "run/RunDevices.h"
#include "run/RunReport.h"
#include "run/StopSignal.h"

namespace devhost::cli {
namespace {

// Zero and empty text stand for "not given". The range checks refuse a typed 0 for rounds,
// duration, period and maxInFlight, so the two cannot be confused.
struct RunArguments {
    std::string config;
    long long rounds = 0;
    double duration = 0;
    double period = 0;
    std::string journal;
    std::string history;
    bool resume = false;
    std::string plugin;
    std::string workdir;
    bool noStdin = false;
    std::string expect;
    std::string report;
    bool live = false;
    std::size_t maxInFlight = 0;
    std::string summaryJson;
};

int Run(const RunArguments& args)
{
    RunRequest request;
    // Loaded first because the period below overrides a field of the loaded config, and the plugin
    // check needs its final plugin path. A config error ends the command here.
    request.config = LoadConfigWithOverrides(args.config, args.plugin, args.workdir);
    // The paths are resolved against the directory the command was started in, so they keep their
    // meaning whatever directory is current later.
    const std::string cwd = CurrentDirectory();
    // With a config period of 5 and --period 0.5 the run polls every 0.5 s; without the option
    // args.period is 0 and the 5 stays.
    if (args.period > 0) {
        request.config.periodSeconds = args.period;
    }
    request.rounds = args.rounds;
    request.durationSeconds = args.duration;
    request.journalPath = args.journal.empty() ? "" : AbsolutePath(args.journal, cwd);
    request.historyPath = args.history.empty() ? "" : AbsolutePath(args.history, cwd);
    request.resume = args.resume;
    // The option is negative and the request positive, so reading standard input is the default.
    request.readStdin = !args.noStdin;
    request.expectPath = args.expect.empty() ? "" : AbsolutePath(args.expect, cwd);
    request.live = args.live;
    request.maxInFlight = args.maxInFlight;
    // The report's path is not part of the request; it is checked with the other outputs and then
    // passed to RunAndReport on its own.
    const std::string reportPath = args.report.empty() ? "" : AbsolutePath(args.report, cwd);
    if (!args.summaryJson.empty()) {
        // "-" is kept as it is; made absolute, it would become a file of that name in the current
        // directory.
        request.summaryJsonPath = args.summaryJson == "-" ? "-" : AbsolutePath(args.summaryJson, cwd);
    }
    // Every output against every input and each other, before anything is opened.
    const std::string plugin = request.config.plugin.empty() ? FindDefaultPlugin() : request.config.plugin;
    // The default plugin found above serves only this comparison; request.config.plugin stays
    // empty if none was chosen. Outputs that were not given take part as empty paths. The summary
    // alone is marked Whole, in line with its promise to be written whole or not at all. A new
    // output option has to be added to this list, or it could overwrite an input unnoticed.
    const std::string problem = OutputFilesProblem(
        {{{"--summary-json", request.summaryJsonPath}, Writing::Whole},
         {{"--report", reportPath}, Writing::InPlace},
         {{"--journal", request.journalPath}, Writing::InPlace},
         {{"--history", request.historyPath}, Writing::InPlace}},
        {{"the config", AbsolutePath(args.config, cwd)}, {"the plugin", plugin}, {"--expect", request.expectPath}});
    if (!problem.empty()) {
        throw tools::Error(tools::kExitUsage, problem);
    }
    // From here on a signal asks for a clean stop; during the checks above there is nothing
    // running to stop.
    InstallStopSignals();
    return RunAndReport(request, reportPath);
}

CLI::App* AddRunOptions(CLI::App& app, RunArguments& args)
{
    CLI::App* run = app.add_subcommand("run", "Run the devices of a config file until stopped");
    run->add_option("config", args.config, "JSON config: plugin, period, workdir, devices, controls")
        ->required()
        ->type_name("FILE");
    // The option is kept in a variable because --expect names it in its excludes further down.
    CLI::Option* rounds = run->add_option("--rounds", args.rounds, "Stop each device after N published records")
                              ->check(AtLeastOne())
                              ->type_name("N");
    // A lower bound of 0 means anything above 0, so 0.5 is accepted and 0 is refused.
    run->add_option("--duration", args.duration, "Stop the run after S seconds")
        ->check(Seconds(0, 3.1536e7))
        ->type_name("S");
    run->add_option("--period", args.period,
                    "Seconds between RefreshStatus calls, from 0.001 to 86400 (overrides the config)")
        ->check(Seconds(kMinPeriodSeconds, kMaxPeriodSeconds))
        ->type_name("S");
    run->add_option("--journal", args.journal, "Write every call as one JSON object per line to FILE")
        ->type_name("FILE");
    // Kept so that --resume can require it: without a database there is no stored record to hand
    // to a device.
    CLI::Option* history =
        run->add_option("--history", args.history, "Store every SaveDeviceHistory record in the SQLite DB")
            ->type_name("DB");
    run->add_flag("--resume", args.resume, "Hand each device its newest stored record (LoadFromCache) at start")
        ->needs(history);
    run->add_option(
           "--plugin", args.plugin,
           "Plugin to load (overrides the config; default: rizodar7.so in ../lib/rizodar7/plugins/ or beside devhost)")
        ->type_name("PATH");
    run->add_option("--workdir", args.workdir,
                    "Working directory in which the plugin finds ini/ (overrides the config)")
        ->type_name("DIR");
    run->add_flag("--no-stdin", args.noStdin, "Do not read control requests from standard input");
    // Excludes --rounds because the recording already sets how many polls each device makes, and a
    // second limit could end the run before the comparison is complete.
    run->add_option("--expect", args.expect,
                    "Compare each device's polls (outcomes, published registers) with this journal or packet capture; "
                    "the run ends once every device made its recorded polls, and exits 1 on the first difference. "
                    "A capture's devices are matched with the config's: a device naming \"captured\": "
                    "\"ADDRESS:PORT\" (fieldsim --write-config writes it) with that one, else the config's i-th "
                    "device with capture device i")
        ->type_name("JOURNAL|CAPTURE")
        ->excludes(rounds);
    run->add_option("--report", args.report,
                    "When the run ends, write its HTML report to FILE (as devhost report does); without --journal "
                    "the journal goes to a temporary file that is removed afterwards")
        ->type_name("FILE");
    run->add_flag("--live", args.live,
                  "One row per device, redrawn in place; plugin output scrolls below the rows (lines as usual when "
                  "standard output is no terminal)");
    // Only the lower bound is checked while parsing; the limit set by descriptors is not known to
    // this validator.
    run->add_option("--max-in-flight", args.maxInFlight,
                    "Poll at most N devices at once (default: as many as the descriptor limit allows, less a "
                    "margin; more than it allows is refused)")
        ->check(AtLeastOne())
        ->type_name("N");
    run->add_option("--summary-json", args.summaryJson,
                    "When the run ends, write its summary as JSON to FILE (per device: polls, rounds, outcomes, poll "
                    "time quantiles, last error), whole or not at all; checked before the run starts")
        ->type_name("FILE");
    run->footer(
        "While running, standard input takes one request per line (at most 64 KiB, no NUL bytes):\n"
        "  control DEVICE CODE JSON-TEXT   DeviceIoControl(CODE, JSON-TEXT) on the device with that data id\n"
        "  cache DEVICE HEX                LoadFromCache with the record given as hex\n"
        "  quit                            stop cleanly (as SIGINT or SIGTERM do)\n"
        "With --live these are typed below the rows as well; quit and Ctrl-C give the terminal back as it was.\n"
        "Exit status:\n"
        "  0  everything asked for happened\n"
        "  1  a device was dropped, a --rounds target was not reached, a scheduled control was never sent,\n"
        "     an output (journal, history database, --report, --summary-json, standard output) failed, or the\n"
        "     run differs from --expect\n"
        "  2  bad command line or config, a recording that cannot be read (a capture too, in a build that\n"
        "     reads no packet captures)\n"
        "  3  the plugin could not be loaded");
    return run;
}

}  // namespace

Command AddRunCommand(CLI::App& app)
{
    // The options refer to these fields after this function returns, and the lambda's copy of the
    // pointer keeps them valid until Run has read them.
    auto args = std::make_shared<RunArguments>();
    return {AddRunOptions(app, *args), [args] { return Run(*args); }};
}

}  // namespace devhost::cli
