/*
 * Helpers shared by the demos: prefixed narration, a scratch directory tied to an object's
 * lifetime, and the closing step that turns a journal into a report and settles the exit status.
 */
#include "demo/DemoSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Error.h"
#include "outputs/Console.h"
#include "report/WriteReport.h"

namespace devhost {

namespace fs = std::filesystem;

void Say(const std::string& text)
{
    PrintLine("demo: " + text);
}

ScratchDir::ScratchDir(const std::string& name, bool keep) : keep_(keep)
{
    std::string pattern = (fs::temp_directory_path() / ("devhost-" + name + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so pattern must be a writable string and holds the
    // real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory under " + fs::temp_directory_path().string());
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    if (!keep_) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove_all(path_, error);
    }
}

int FinishWithReport(int runStatus, const std::string& journalPath, const std::string& reportPath)
{
    try {
        report::WriteReport(journalPath, "", reportPath);
    } catch (const tools::Error& e) {
        PrintFailure(e);
        // A failed report replaces the run's own status, even one that was already nonzero.
        return tools::kExitFailure;
    }
    Say("the run's report, to open in a browser: " + reportPath);
    return runStatus;
}

}  // namespace devhost
