#pragma once
#include <string>
#include <vector>

#include "report/RunJournal.h"

namespace devhost::report {

// The report's data from a packet capture of a host's polls: per capture device (its index as the
// id, its address as the label) the polls with their outcomes and times on the wire, and the
// registers of each published poll's replies; notes gets what the reader could not take as it was.
// Throws tools::Error (exit 2) for a capture that
// cannot be read, or in a build that reads none.
RunJournal ReadCapturedRun(const std::string& path, std::vector<std::string>& notes);

}  // namespace devhost::report
