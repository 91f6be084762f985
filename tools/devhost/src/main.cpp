// devhost: the bench host. Loads a device plugin into a process that provides the host framework,
// runs its devices from a config file and shows and records every call the plugin makes.
// This file wires the subcommands (cli/) into one command line.
#include <malloc.h>

#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/Error.h"
#include "common/Version.h"
#include "cli/CheckCommand.h"
#include "cli/Command.h"
#include "cli/DecodeCommand.h"
#include "cli/DemoCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/ReportCommand.h"
#include "cli/RunCommand.h"
#include "outputs/Console.h"

using namespace devhost;

namespace {

// Parses the command line and runs the subcommand it names; returns its exit status.
int RunCommandLine(int argc, char** argv)
{
    CLI::App app(
        "devhost: the bench host for the rizodar7 device plugin. It loads the plugin with dlopen into a\n"
        "process that provides the host framework, runs devices from a config file, and shows and\n"
        "records every call the plugin makes into the host.");
    app.require_subcommand(1);
    app.footer(
        "Start with: devhost demo\n"
        "Exit status: 0 everything asked for happened; 1 a device was dropped, a target or a scheduled\n"
        "control was missed, an output failed, or a run differed from --expect (check: a device did\n"
        "not publish or a setting is ignored); 2 bad command line or config; 3 the plugin did not load.");
    app.set_version_flag("--version", tools::VersionText("devhost"));
    // In the order --help lists them.
    const std::vector<cli::Command> commands{cli::AddRunCommand(app),    cli::AddHistoryCommand(app),
                                             cli::AddReportCommand(app), cli::AddDecodeCommand(app),
                                             cli::AddDemoCommand(app),   cli::AddCheckCommand(app)};
    if (argc <= 1) {
        // No command at all: what there is to do, rather than a complaint that something is missing.
        std::string usage = app.help();
        while (!usage.empty() && usage.back() == '\n') {
            usage.pop_back();
        }
        PrintError(usage);
        return tools::kExitUsage;
    }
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
            throw tools::Error(tools::kExitUsage, std::string("unknown command \"") + argv[1] + "\" (expected one of " +
                                                      names + "; see devhost --help)");
        }
        throw tools::Error(tools::kExitUsage, cli::Sentence(e) + "\nRun with --help for more information.");
    }
    for (const cli::Command& command : commands) {
        if (command.app->parsed()) {
            return command.run();
        }
    }
    return tools::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    // Two malloc arenas, not one per thread: the poll workers allocate little, and glibc's 64 MiB
    // arena per thread would dominate the address space of a run with many workers.
    ::mallopt(M_ARENA_MAX, 2);
    ConsoleCapture console;
    try {
        return RunCommandLine(argc, argv);
    } catch (const tools::Error& e) {
        PrintFailure(e);
        return e.status();
    } catch (const std::exception& e) {
        // No part threw this on purpose: the system or an output failed, so something asked for did not happen.
        PrintFailure(e);
        return tools::kExitFailure;
    }
}
