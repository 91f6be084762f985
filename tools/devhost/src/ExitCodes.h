#pragma once

namespace devhost {

// Exit statuses, as tools/devhost/README.md and --help list them.
inline constexpr int kExitOk = 0;
// 1: a device was dropped, a --rounds target was not reached, a scheduled control was never sent,
// or an output (journal, history database, --report, --summary-json, standard output) failed.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;    // bad command line or config
inline constexpr int kExitPlugin = 3;   // the plugin could not be loaded

}  // namespace devhost
