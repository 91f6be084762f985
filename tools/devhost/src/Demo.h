#pragma once
#include <string>

namespace devhost {

struct DemoOptions {
    long long rounds = 5;
    double periodSeconds = 0.5;
    std::string plugin;   // empty: the default plugin
    bool keep = false;    // keep the temporary working directory
    bool alarms = false;  // the alarms demo with the example device instead
};

// Starts the field-device simulator, writes a sample ini/ tree, runs one device and explains what
// it shows; returns the exit status of the run.
int RunDemo(const DemoOptions& options);

}  // namespace devhost
