/*
 * Lists the records of a history database as text, CSV or JSON lines. The path is checked first,
 * then the store is opened read-only and the selected records are loaded into memory before the
 * first line is printed. Errors are not handled here: a bad path is thrown as a tools::Error, and
 * whatever the store throws passes through to the caller.
 */
#include "cli/HistoryCommand.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/Error.h"
#include "config/Paths.h"
#include "format/RecordFormat.h"
#include "history/HistoryExport.h"
#include "history/HistoryStore.h"
#include "outputs/Console.h"

namespace devhost::cli {
namespace {

struct HistoryArguments {
    std::string path;
    std::optional<unsigned int> device;
    // AtLeastOne refuses a typed 0, so 0 here can only mean that --last was not given.
    long long last = 0;
    std::string format = "text";
};

int ListHistory(const std::string& path, std::optional<unsigned int> device, long long last, HistoryFormat format)
{
    std::error_code error;
    // The overload with an error code reports a missing file as a status instead of throwing,
    // which lets the message below say what was found at the path.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::is_regular_file(status)) {
        const std::string what = std::filesystem::is_directory(status) ? "is a folder"
                                 : std::filesystem::exists(status)     ? "is not a regular file"
                                                                       : "no such file";
        throw tools::Error(tools::kExitUsage,
                           "history database " + path + ": " + what + " (expected a file written by run --history)");
    }
    HistoryStore store(path, HistoryStore::Mode::ReadOnly);
    const std::vector<StoredRecord> records = store.list(device, last);
    // The header is printed even when no record matches, so an empty CSV export still names its
    // columns. JSON prints nothing in that case.
    if (format == HistoryFormat::Csv) {
        PrintLine(CsvHeader());
    }
    if (format != HistoryFormat::Text) {
        for (const StoredRecord& stored : records) {
            PrintLine(format == HistoryFormat::Csv ? CsvLine(stored) : JsonLine(stored));
        }
        return tools::kExitOk;
    }
    // The device is tested for presence, not for its value, so a filter on device 0 is named as
    // well.
    PrintLine(std::to_string(records.size()) + " record(s)" +
              (device ? " of device " + std::to_string(*device) : std::string()) + " in " + path);
    for (const StoredRecord& stored : records) {
        std::string line = FormatLocalTime(stored.timeMs, false) + "  device " + std::to_string(stored.device) + "  ";
        // Stored bytes that do not decode are still listed, with their count and raw hex, so the
        // lines agree with the count printed above.
        if (const auto record = DecodeRecord(stored.bytes)) {
            line += "dataId " + std::to_string(record->dataId) + "  devTime " + FormatDeviceTime(record->devTime) +
                    "  " + FormatRegisters(record->regs);
        } else {
            line += std::to_string(stored.bytes.size()) + " bytes: " + ToHex(stored.bytes);
        }
        PrintLine(line);
    }
    return tools::kExitOk;
}

CLI::App* AddHistoryOptions(CLI::App& app, HistoryArguments& args)
{
    CLI::App* history = app.add_subcommand("history", "List the records stored by run --history, decoded");
    history->add_option("db", args.path, "SQLite database written by run --history")->required()->type_name("DB");
    // An optional target keeps "no filter" apart from data id 0, which is a valid id.
    history->add_option("--device", args.device, "Only the records of the device with this data id")
        ->check(DataId())
        ->type_name("ID");
    history->add_option("--last", args.last, "Only the newest N records")->check(AtLeastOne())->type_name("N");
    history
        ->add_option("--format", args.format,
                     "text: decoded lines; csv: time,device,r50..r75 with ISO 8601 times; json: one object per "
                     "line with t (Unix ms), device, regs, hex")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->capture_default_str();
    history->footer(
        "Exit status:\n"
        "  0  the records were listed (none, when the database holds none)\n"
        "  1  the file is no history database, is corrupt, or cannot be read to its end\n"
        "  2  bad command line, or no such database");
    return history;
}

}  // namespace

Command AddHistoryCommand(CLI::App& app)
{
    auto args = std::make_shared<HistoryArguments>();
    // The lambda shares ownership of the arguments, which CLI11 fills after this function returns.
    return {AddHistoryOptions(app, *args), [args] {
                // The parsed format is dereferenced without a test. That relies on the IsMember
                // check and the "text" default, so a name added there must be known to
                // ParseHistoryFormat too.
                return ListHistory(AbsolutePath(args->path, CurrentDirectory()), args->device, args->last,
                                   *ParseHistoryFormat(args->format));
            }};
}

}  // namespace devhost::cli
