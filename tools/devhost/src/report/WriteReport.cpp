/*
 * Turns a journal or packet capture into an HTML page on disk. The input becomes a RunJournal,
 * records of the history database are merged into it when a path is given, and the page is then
 * built in memory and written in one go. Capture notes and invalid journal lines are only printed
 * as errors and the report goes on, while a page that cannot be written throws.
 */
#include "report/WriteReport.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "outputs/Console.h"
#include "common/Error.h"
#include "history/HistoryStore.h"
#include "common/CaptureInput.h"
#include "report/CapturedRun.h"
#include "report/HtmlReport.h"
#include "report/RunJournal.h"

namespace devhost::report {

void WriteReport(const std::string& journalPath, const std::string& historyPath, const std::string& outputPath)
{
    std::vector<std::string> captureNotes;
    RunJournal journal = tools::IsPacketCaptureFile(journalPath) ? ReadCapturedRun(journalPath, captureNotes)
                                                                 : ReadRunJournal(journalPath);
    for (const std::string& note : captureNotes) {
        PrintError("devhost report: " + journalPath + ": " + note);
    }
    if (!historyPath.empty()) {
        HistoryStore store(historyPath, HistoryStore::Mode::ReadOnly);
        AddHistoryRecords(journal, store.list(std::nullopt, 0));
    }
    if (journal.invalidLines > 0) {
        PrintError("devhost report: " + journalPath + ": " + std::to_string(journal.invalidLines) + " of " +
                   std::to_string(journal.lines) +
                   " line(s) invalid and left out (the report names them); the first, " + journal.firstInvalidReason);
    }
    const std::string page = HtmlReport(journal, ReportSource{journalPath, historyPath});
    // Truncation happens only once the page exists, so a failure while reading or rendering leaves
    // an earlier report in place.
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    out.close();
    // Tested after close(), because buffered bytes may fail only when flushed there; a failed open
    // shows up here too.
    if (!out) {
        throw tools::Error(tools::kExitFailure,
                           "report " + outputPath + ": cannot be written: " + std::strerror(errno));
    }
    std::size_t polls = 0;
    for (const auto& [id, device] : journal.devices) {
        polls += device.polls.size();
    }
    PrintLine("report: " + outputPath + " (" + std::to_string(journal.devices.size()) + " device(s), " +
              std::to_string(polls) + " poll(s), " + std::to_string(journal.events.size()) + " event(s), " +
              std::to_string(page.size() / 1024) + " KiB)");
}

}  // namespace devhost::report
