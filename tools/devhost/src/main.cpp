// devhost: the bench host. Loads a device plugin into a process that provides the host framework,
// runs its devices from a config file and shows and records every call the plugin makes.
#include <malloc.h>

#include <cmath>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "Check.h"
#include "Config.h"
#include "Console.h"
#include "AlarmsDemo.h"
#include "Demo.h"
#include "ExitCodes.h"
#include "OfflineCommands.h"
#include "OutputFile.h"
#include "Paths.h"
#include "RunDevices.h"
#include "RunReport.h"
#include "StopSignal.h"
#include "report/ReportCommand.h"

#ifndef DEVHOST_VERSION
#define DEVHOST_VERSION "unknown"
#endif
#ifndef DEVHOST_COMMIT
#define DEVHOST_COMMIT "unknown"
#endif
#ifndef DEVHOST_BUILD_TYPE
#define DEVHOST_BUILD_TYPE "unknown"
#endif

namespace {

using namespace devhost;

// Range checks that read as sentences ("--rounds must be at least 1"); CLI11 puts the option's name
// in front of the text, so the text starts after it.
CLI::Validator AtLeastOne()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                if (std::stoll(text, &used) >= 1 && used == text.size()) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            return "must be at least 1 (a whole number), got \"" + text + "\"";
        },
        "N>=1");
}

CLI::Validator Seconds(double max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                const double value = std::stod(text, &used);
                if (used == text.size() && std::isfinite(value) && value > 0 && value <= max) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            std::string limit = std::to_string(static_cast<long long>(max));
            return "must be a number of seconds above 0 and at most " + limit + ", got \"" + text + "\"";
        },
        "S>0");
}

// "--rounds: must be ..." from CLI11 becomes "devhost: --rounds must be ...".
std::string Sentence(const CLI::ParseError& e)
{
    std::string text = e.what();
    const std::size_t colon = text.find(": must be");
    if (colon != std::string::npos) {
        text.erase(colon, 1);
    }
    return text;
}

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
    try {
        request.config = LoadConfigFile(args.config);
    } catch (const ConfigError& e) {
        PrintError(std::string("devhost: ") + e.what());
        return kExitUsage;
    }
    const std::string cwd = CurrentDirectory();
    if (args.period > 0) {
        request.config.periodSeconds = args.period;
    }
    if (!args.plugin.empty()) {
        request.config.plugin = AbsolutePath(args.plugin, cwd);
    }
    if (!args.workdir.empty()) {
        request.config.workdir = AbsolutePath(args.workdir, cwd);
    }
    request.rounds = args.rounds;
    request.durationSeconds = args.duration;
    request.journalPath = args.journal.empty() ? "" : AbsolutePath(args.journal, cwd);
    request.historyPath = args.history.empty() ? "" : AbsolutePath(args.history, cwd);
    request.resume = args.resume;
    request.readStdin = !args.noStdin;
    request.expectPath = args.expect.empty() ? "" : AbsolutePath(args.expect, cwd);
    request.live = args.live;
    request.maxInFlight = args.maxInFlight;
    const std::string reportPath = args.report.empty() ? "" : AbsolutePath(args.report, cwd);
    if (!args.summaryJson.empty()) {
        request.summaryJsonPath = args.summaryJson == "-" ? "-" : AbsolutePath(args.summaryJson, cwd);
        const std::string plugin = request.config.plugin.empty() ? FindDefaultPlugin() : request.config.plugin;
        const std::string problem = OutputFileProblem(
            "--summary-json", request.summaryJsonPath,
            {{"the config", AbsolutePath(args.config, cwd)}, {"the plugin", plugin}, {"--journal", request.journalPath},
             {"--history", request.historyPath}, {"--expect", request.expectPath}, {"--report", reportPath}});
        if (!problem.empty()) {
            PrintError("devhost: " + problem);
            return kExitUsage;
        }
    }
    InstallStopSignals();
    return RunAndReport(request, reportPath);
}

struct HistoryArguments {
    std::string path;
    std::optional<unsigned int> device;
    long long last = 0;
    std::string format = "text";
};

struct ReportArguments {
    std::string journal;
    std::string history;
    std::string output;
};

CLI::App* AddRunCommand(CLI::App& app, RunArguments& args)
{
    CLI::App* run = app.add_subcommand("run", "Run the devices of a config file until stopped");
    run->add_option("config", args.config, "JSON config: plugin, period, workdir, devices, controls")
        ->required()
        ->type_name("FILE");
    CLI::Option* rounds = run->add_option("--rounds", args.rounds, "Stop each device after N published records")
                              ->check(AtLeastOne())
                              ->type_name("N");
    run->add_option("--duration", args.duration, "Stop the run after S seconds")
        ->check(Seconds(3.1536e7))
        ->type_name("S");
    run->add_option("--period", args.period, "Seconds between RefreshStatus calls, at most 86400 (overrides the config)")
        ->check(Seconds(kMaxPeriodSeconds))
        ->type_name("S");
    run->add_option("--journal", args.journal, "Write every call as one JSON object per line to FILE")
        ->type_name("FILE");
    CLI::Option* history =
        run->add_option("--history", args.history, "Store every SaveDeviceHistory record in the SQLite DB")
            ->type_name("DB");
    run->add_flag("--resume", args.resume, "Hand each device its newest stored record (LoadFromCache) at start")
        ->needs(history);
    run->add_option("--plugin", args.plugin, "Plugin to load (overrides the config; default: rizodar7.so in ../lib/rizodar7/plugins/ or beside devhost)")
        ->type_name("PATH");
    run->add_option("--workdir", args.workdir,
                    "Working directory in which the plugin finds ini/ (overrides the config)")
        ->type_name("DIR");
    run->add_flag("--no-stdin", args.noStdin, "Do not read control requests from standard input");
    run->add_option("--expect", args.expect,
                    "Compare each device's polls (outcomes, published registers) with this journal; the run ends "
                    "once every device made its recorded polls, and exits 1 on the first difference")
        ->type_name("JOURNAL")
        ->excludes(rounds);
    run->add_option("--report", args.report,
                    "When the run ends, write its HTML report to FILE (as devhost report does); without --journal "
                    "the journal goes to a temporary file that is removed afterwards")
        ->type_name("FILE");
    run->add_flag("--live", args.live,
                  "One row per device, redrawn in place; plugin output scrolls below the rows (lines as usual when "
                  "standard output is no terminal)");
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
        "  2  bad command line or config\n"
        "  3  the plugin could not be loaded");
    return run;
}

CLI::App* AddHistoryCommand(CLI::App& app, HistoryArguments& args)
{
    CLI::App* history = app.add_subcommand("history", "List the records stored by run --history, decoded");
    history->add_option("db", args.path, "SQLite database written by run --history")->required()->type_name("DB");
    history->add_option("--device", args.device, "Only the records of the device with this data id")
        ->type_name("ID");
    history->add_option("--last", args.last, "Only the newest N records")->check(AtLeastOne())->type_name("N");
    history->add_option("--format", args.format,
                        "text: decoded lines; csv: time,device,r50..r75 with ISO 8601 times; json: one object per "
                        "line with t (Unix ms), device, regs, hex")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->capture_default_str();
    return history;
}

CLI::App* AddReportCommand(CLI::App& app, ReportArguments& args)
{
    CLI::App* report = app.add_subcommand(
        "report", "Write one self-contained HTML page of a run: per-device timeline, register and poll-time charts, "
                  "summary and events");
    report->add_option("journal", args.journal, "Journal written by run --journal")->required()->type_name("JOURNAL");
    report->add_option("--history", args.history, "Also plot the records of this database (written by run --history)")
        ->type_name("DB");
    report->add_option("-o,--output", args.output, "The HTML file to write")->required()->type_name("FILE");
    report->footer("The page needs no network and no other file: scripts, style and data are inside it.");
    return report;
}

CLI::App* AddDecodeCommand(CLI::App& app, std::string& hex)
{
    CLI::App* decode = app.add_subcommand("decode", "Decode a 63-byte record given as hex into its fields");
    decode->add_option("hex", hex, "The record as 126 hex digits (as in the journal's \"hex\")")
        ->required()
        ->type_name("HEX");
    return decode;
}

CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options)
{
    CLI::App* demo = app.add_subcommand(
        "demo", "Start the field-device simulator, run one device for a few rounds and explain the output");
    demo->add_option("--rounds", options.rounds, "Rounds to run")->check(AtLeastOne())->capture_default_str();
    demo->add_option("--period", options.periodSeconds, "Seconds between polls")
        ->check(Seconds(kMaxPeriodSeconds))
        ->capture_default_str();
    demo->add_option("--plugin", options.plugin, "Plugin to load (default: rizodar7.so, with --alarms tankmonitor.so, in ../lib/rizodar7/plugins/ or beside devhost)")->type_name("PATH");
    demo->add_flag("--keep", options.keep, "Keep the temporary working directory with ini/ and the journal");
    demo->add_option("--report", options.report,
                     "Write the run's HTML report to FILE (default: devhost-demo.html, with --alarms "
                     "devhost-alarms-demo.html, in the current directory)")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    demo->add_flag("--alarms", options.alarms,
                   "Run the example tank-monitor device instead: alarms raised and cleared, analog-output reports");
    return demo;
}

}  // namespace

int main(int argc, char** argv)
{
    // Two malloc arenas, not one per thread: the poll workers allocate little, and glibc's 64 MiB
    // arena per thread would dominate the address space of a run with many workers.
    ::mallopt(M_ARENA_MAX, 2);
    ConsoleCapture console;
    CLI::App app("devhost: the bench host for the rizodar7 device plugin. It loads the plugin with dlopen into a\n"
                 "process that provides the host framework, runs devices from a config file, and shows and\n"
                 "records every call the plugin makes into the host.");
    app.require_subcommand(1);
    app.footer("Start with: devhost demo\n"
               "Exit status: 0 everything asked for happened; 1 a device was dropped, a target or a scheduled\n"
               "control was missed, an output failed, or a run differed from --expect (check: a device did\n"
               "not publish or a setting is ignored); 2 bad command line or config; 3 the plugin did not load.");
    app.set_version_flag("--version", std::string("devhost ") + DEVHOST_VERSION + " (commit " + DEVHOST_COMMIT +
                                          ", " + DEVHOST_BUILD_TYPE + " build)");
    RunArguments runArgs;
    HistoryArguments historyArgs;
    ReportArguments reportArgs;
    std::string hex;
    DemoOptions demoOptions;
    CheckArguments checkArgs;
    CLI::App* run = AddRunCommand(app, runArgs);
    CLI::App* history = AddHistoryCommand(app, historyArgs);
    CLI::App* report = AddReportCommand(app, reportArgs);
    CLI::App* decode = AddDecodeCommand(app, hex);
    CLI::App* demo = AddDemoCommand(app, demoOptions);
    CLI::App* check = AddCheckCommand(app, checkArgs);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // A first word that is no subcommand: name the subcommands there are.
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            std::string names;
            for (const CLI::App* sub : app.get_subcommands({})) {
                names += (names.empty() ? "" : ", ") + sub->get_name();
            }
            PrintError(std::string("devhost: unknown command \"") + argv[1] + "\" (expected one of " + names +
                       "; see devhost --help)");
            return kExitUsage;
        }
        PrintError("devhost: " + Sentence(e));
        PrintError("Run with --help for more information.");
        return kExitUsage;
    }
    if (run->parsed()) {
        return Run(runArgs);
    }
    if (check->parsed()) {
        return RunCheck(checkArgs);
    }
    if (history->parsed()) {
        return ListHistory(AbsolutePath(historyArgs.path, CurrentDirectory()), historyArgs.device, historyArgs.last,
                           *ParseHistoryFormat(historyArgs.format));
    }
    if (report->parsed()) {
        return report::WriteReport(reportArgs.journal, reportArgs.history, reportArgs.output);
    }
    if (decode->parsed()) {
        return DecodeHex(hex);
    }
    if (demo->parsed()) {
        if (!demoOptions.plugin.empty()) {
            demoOptions.plugin = AbsolutePath(demoOptions.plugin, CurrentDirectory());
        }
        demoOptions.report = AbsolutePath(demoOptions.report.empty() ? DefaultDemoReport(demoOptions.alarms)
                                                                     : demoOptions.report,
                                          CurrentDirectory());
        if (demoOptions.alarms && demo->get_option("--rounds")->count() == 0) {
            demoOptions.rounds = kAlarmsDemoRounds;
        }
        InstallStopSignals();
        return RunDemo(demoOptions);
    }
    return kExitUsage;
}
