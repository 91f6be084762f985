#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost run CONFIG [options]`: the devices of a config until the run ends, then its summary.
Command AddRunCommand(CLI::App& app);

}  // namespace devhost::cli
