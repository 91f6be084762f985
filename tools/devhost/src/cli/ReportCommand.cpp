/*
 * Defines the report subcommand, which writes an HTML page from a journal or capture and
 * optionally a history database. Once the line is parsed, the command refuses an empty output
 * name, then an output that is also an input, and only then calls WriteReport. Both refusals are
 * tools::Errors with the usage exit code.
 */
#include "cli/ReportCommand.h"

#include <memory>
#include <string>

#include "common/Error.h"
#include "config/Paths.h"
#include "outputs/OutputFile.h"
#include "report/WriteReport.h"

namespace devhost::cli {
namespace {

struct ReportArguments {
    std::string journal;
    std::string history;
    std::string output;
};

CLI::App* AddReportOptions(CLI::App& app, ReportArguments& args)
{
    CLI::App* report = app.add_subcommand(
        "report",
        "Write one self-contained HTML page of a run: per-device timeline, register and poll-time charts, "
        "summary and events");
    report
        ->add_option("journal", args.journal,
                     "Journal written by run --journal, or a packet capture (pcap, pcapng) of a host's Modbus TCP "
                     "polls: each server address is a device, labelled by its address")
        ->required()
        ->type_name("JOURNAL|CAPTURE");
    report->add_option("--history", args.history, "Also plot the records of this database (written by run --history)")
        ->type_name("DB");
    report->add_option("-o,--output", args.output, "The HTML file to write")->required()->type_name("FILE");
    report->footer(
        "The page needs no network and no other file: scripts, style and data are inside it.\n"
        "Exit status:\n"
        "  0  the page was written\n"
        "  1  the page or the history database could not be written or read\n"
        "  2  bad command line, a journal that cannot be read or holds no valid line, a capture that cannot\n"
        "     be read (or any capture, in a build that reads no packet captures), or an output that is an\n"
        "     input (-o naming the journal or the database)");
    return report;
}

}  // namespace

Command AddReportCommand(CLI::App& app)
{
    // Filled by CLI11 during parsing and read by the lambda later, so both need it to outlive this
    // function.
    auto args = std::make_shared<ReportArguments>();
    return {AddReportOptions(app, *args), [args] {
                // required() makes sure that -o is present, not that its name has any text. This
                // has to come before the path is made absolute, after which it would no longer be
                // seen as empty.
                if (args->output.empty()) {
                    throw tools::Error(tools::kExitUsage, "report -o: an empty name; name the HTML file to write");
                }
                const std::string cwd = CurrentDirectory();
                // Compared as absolute paths, so that run.jsonl and ./run.jsonl are not judged by
                // their spelling in different directories. It must come before WriteReport, since
                // writing the page over the journal would destroy what it is made from. A
                // --history that was not given stays empty.
                const std::string problem =
                    OutputFilesProblem({{{"-o", AbsolutePath(args->output, cwd)}, Writing::InPlace}},
                                       {{"the journal", AbsolutePath(args->journal, cwd)},
                                        {"--history", args->history.empty() ? "" : AbsolutePath(args->history, cwd)}});
                if (!problem.empty()) {
                    throw tools::Error(tools::kExitUsage, "report " + problem);
                }
                // No result is looked at: reaching the return below means that nothing was thrown.
                report::WriteReport(args->journal, args->history, args->output);
                return tools::kExitOk;
            }};
}

}  // namespace devhost::cli
