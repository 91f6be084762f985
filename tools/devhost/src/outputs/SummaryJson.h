#pragma once
#include <string>

#include <json/value.h>

#include "outputs/RunSummary.h"

namespace devhost {

// The run's summary as `run --summary-json` writes it (members in tools/devhost/README.md).
Json::Value SummaryJson(const RunSummary& summary);

// Writes SummaryJson(summary) to `path` whole (WriteFileWhole); throws std::runtime_error with the reason.
void WriteSummaryJson(const std::string& path, const RunSummary& summary);

}  // namespace devhost
