/*
 * Runs the devices and then, when a report path is given, turns the journal they wrote into a
 * report. The journal path has to be settled before the run, since the report is read back from
 * that same file. A temporary journal belongs to a local object, so it outlives the report writing
 * and is removed on return or when the run throws.
 */
#include "run/RunReport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/Error.h"
#include "outputs/Console.h"
#include "report/WriteReport.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// An empty file of our own under the temporary directory, removed with the object. Throws
// tools::Error (exit 1) when it cannot be made.
class TemporaryJournal {
public:
    TemporaryJournal()
    {
        std::error_code error;
        const fs::path directory = fs::temp_directory_path(error);
        path_ = ((error ? fs::path("/tmp") : directory) / "devhost-journal-XXXXXX.jsonl").string();
        // mkstemps replaces the six X's in place, so path_ then holds the real name. The 6 is the
        // length of ".jsonl" and has to change with that suffix.
        const int fd = ::mkstemps(path_.data(), 6);
        if (fd < 0) {
            throw tools::Error(tools::kExitFailure, "cannot create a temporary journal for the report (" + path_ +
                                                        "): " + std::strerror(errno));
        }
        ::close(fd);
    }
    ~TemporaryJournal()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code error;
        fs::remove(path_, error);
    }
    TemporaryJournal(const TemporaryJournal&) = delete;
    TemporaryJournal& operator=(const TemporaryJournal&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

int RunAndReport(RunRequest request, const std::string& reportPath)
{
    if (reportPath.empty()) {
        return RunDevices(request);
    }
    std::unique_ptr<TemporaryJournal> temporary;
    if (request.journalPath.empty()) {
        temporary = std::make_unique<TemporaryJournal>();
        request.journalPath = temporary->path();
    }
    int status = RunDevices(request);
    std::error_code error;
    if (fs::exists(request.journalPath, error)) {
        try {
            report::WriteReport(request.journalPath, request.historyPath, reportPath);
        } catch (const tools::Error& e) {
            // Caught here so that a finished run still returns a status; a failed report overrides
            // even a 0.
            PrintFailure(e);
            status = tools::kExitFailure;
        }
    }
    return status;
}

}  // namespace devhost
