#pragma once
#include <string>

namespace devhost::report {

// `devhost report`: the page for a journal (and the records of a history database, when given)
// written to `outputPath`. Returns the exit status; errors are printed.
int WriteReport(const std::string& journalPath, const std::string& historyPath, const std::string& outputPath);

}  // namespace devhost::report
