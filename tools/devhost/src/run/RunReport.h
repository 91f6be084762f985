#pragma once
#include <string>

#include "run/RunDevices.h"

namespace devhost {

// `run --report FILE`: the run, then the HTML report of its journal. A run without a journal of its
// own writes one to a temporary file for the report and removes it afterwards. An empty
// `reportPath` is a plain run. Returns the run's exit status, 1 when the report could not be written.
int RunAndReport(RunRequest request, const std::string& reportPath);

}  // namespace devhost
