#include "run/RunReport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "outputs/Console.h"
#include "ExitCodes.h"
#include "report/WriteReport.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// An empty file of our own under the temporary directory, or the empty text (the reason printed).
std::string TemporaryJournal()
{
    std::error_code error;
    const fs::path directory = fs::temp_directory_path(error);
    std::string pattern = ((error ? fs::path("/tmp") : directory) / "devhost-journal-XXXXXX.jsonl").string();
    const int fd = ::mkstemps(pattern.data(), 6);
    if (fd < 0) {
        PrintError("devhost: cannot create a temporary journal for the report (" + pattern + "): " +
                   std::strerror(errno));
        return {};
    }
    ::close(fd);
    return pattern;
}

}  // namespace

int RunAndReport(RunRequest request, const std::string& reportPath)
{
    if (reportPath.empty()) {
        return RunDevices(request);
    }
    std::string temporary;
    if (request.journalPath.empty()) {
        temporary = TemporaryJournal();
        if (temporary.empty()) {
            return kExitFailure;
        }
        request.journalPath = temporary;
    }
    int status = RunDevices(request);
    // A run that never started (bad config, no plugin) has nothing to report.
    std::error_code error;
    if ((status == kExitOk || status == kExitFailure) && fs::exists(request.journalPath, error)) {
        if (report::WriteReport(request.journalPath, request.historyPath, reportPath) != kExitOk) {
            status = kExitFailure;
        }
    }
    if (!temporary.empty()) {
        fs::remove(temporary, error);
    }
    return status;
}

}  // namespace devhost
