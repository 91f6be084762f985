#pragma once
#include <string>

#include "config/Config.h"

namespace devhost {

// Everything one `devhost run` needs, paths already absolute.
struct RunRequest {
    RunConfig config;
    long long rounds = 0;         // stop each device after this many published polls; 0: no limit
    double durationSeconds = 0;   // stop the run after this long; 0: no limit
    std::string journalPath;      // empty: no journal file
    std::string historyPath;      // empty: no history database
    bool resume = false;          // hand each device its newest stored record before the first poll
    bool readStdin = true;        // take control requests from standard input
    std::string expectPath;       // a journal the run is compared with; empty: none
    bool live = false;            // the live view on a terminal instead of lines
    std::size_t maxInFlight = 0;  // polls in flight at once, at most; 0: as many as the descriptor limit allows
    std::string summaryJsonPath;  // the summary as JSON, written when the run ends; empty: none
};

// Loads the plugin, runs the devices until the run ends, prints the summary; returns the exit status
// of a run that started (0, or 1 when something asked for did not happen). Throws tools::Error when
// the run cannot start (a bad config or recording, a plugin that does not load, an output that
// cannot be opened).
int RunDevices(const RunRequest& request);

}  // namespace devhost
