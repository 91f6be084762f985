#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost check CONFIG [--no-poll]`: a config checked before a run (check/Check.h).
Command AddCheckCommand(CLI::App& app);

}  // namespace devhost::cli
