#pragma once
#include "demo/DemoSupport.h"

namespace devhost {

// Starts the field-device simulator, writes a sample ini/ tree, runs one device and explains what
// it shows; returns the exit status of the run.
int RunDemo(const DemoOptions& options);

}  // namespace devhost
