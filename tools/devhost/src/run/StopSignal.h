#pragma once

namespace devhost {

// SIGINT and SIGTERM ask the run to stop cleanly; a second one ends the process at once.
// SIGTTIN is ignored so that a run in the background does not stop when it reads its terminal, and
// SIGPIPE so that a closed standard output (devhost run ... | head) ends the run cleanly.
void InstallStopSignals();
// The signal that asked to stop, or 0.
int StopSignalReceived();
const char* SignalName(int signal);

}  // namespace devhost
