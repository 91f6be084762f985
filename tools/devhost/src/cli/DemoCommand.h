#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost demo [--alarms]`: a guided run against simulators in the process (demo/).
Command AddDemoCommand(CLI::App& app);

}  // namespace devhost::cli
