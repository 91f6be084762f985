#pragma once
#include <string>

namespace devhost::report {

// `devhost report`: the page for a journal or a packet capture of a host's polls (and the records of a history database, when given)
// written to `outputPath`. Throws tools::Error: exit 2 for a journal or capture that cannot be read, 1 for a
// database that cannot be read or a page that cannot be written.
void WriteReport(const std::string& journalPath, const std::string& historyPath, const std::string& outputPath);

}  // namespace devhost::report
