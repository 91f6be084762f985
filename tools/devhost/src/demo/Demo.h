#pragma once
#include <string>

namespace devhost {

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

// Writes the demo's report from its journal; the last line names the file. Returns the demo's exit
// status: the run's, or 1 when the report could not be written.
int FinishWithReport(int runStatus, const std::string& journalPath, const std::string& reportPath);

// Starts the field-device simulator, writes a sample ini/ tree, runs one device and explains what
// it shows; returns the exit status of the run.
int RunDemo(const DemoOptions& options);

}  // namespace devhost
