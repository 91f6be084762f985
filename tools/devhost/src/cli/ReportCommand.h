#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost report JOURNAL [--history DB] -o FILE`: one self-contained HTML page of a run (report/).
Command AddReportCommand(CLI::App& app);

}  // namespace devhost::cli
