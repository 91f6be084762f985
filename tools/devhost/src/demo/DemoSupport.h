#pragma once
#include <string>

namespace devhost {

// What both demos take from the command line.
struct DemoOptions {
    long long rounds = 5;
    double periodSeconds = 0.5;
    std::string plugin;   // empty: the default plugin
    bool keep = false;    // keep the temporary working directory
    bool alarms = false;  // the alarms demo with the example device instead
    std::string report;   // where the run's HTML report goes, absolute
};

// The report's file name in the current directory when --report is not given.
inline const char* DefaultDemoReport(bool alarms)
{
    return alarms ? "devhost-alarms-demo.html" : "devhost-demo.html";
}

// One line of a demo's narration: "demo: " and the text.
void Say(const std::string& text);

// A temporary working directory, devhost-<name>-XXXXXX under the temporary directory, removed with
// everything in it unless `keep`.
class ScratchDir {
public:
    // Throws std::runtime_error when it cannot be made.
    ScratchDir(const std::string& name, bool keep);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    bool keep_;
    std::string path_;
};

// Writes the demo's report from its journal; the last line names the file. Returns the demo's exit
// status: the run's, or 1 when the report could not be written.
int FinishWithReport(int runStatus, const std::string& journalPath, const std::string& reportPath);

}  // namespace devhost
