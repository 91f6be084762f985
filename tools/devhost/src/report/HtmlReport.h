#pragma once
#include <cstdint>
#include <string>

#include "report/RunJournal.h"

namespace devhost::report {

struct ReportSource {
    std::string journalPath;
    std::string historyPath;  // empty without --history
};

// One self-contained page: styles, scripts and data inline, and a Content-Security-Policy that
// allows nothing else, so it opens offline and never loads anything.
std::string HtmlReport(const RunJournal& journal, const ReportSource& source);

}  // namespace devhost::report
