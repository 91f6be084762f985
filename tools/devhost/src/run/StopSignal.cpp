#include "run/StopSignal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace devhost {
namespace {

std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal)
{
    int expected = 0;
    if (!gStopSignal.compare_exchange_strong(expected, signal)) {
        ::_exit(128 + signal);
    }
}

}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGTTIN, SIG_IGN);
    // A closed standard output shows as a failed write, which ends the run cleanly.
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) shows as a failed journal write, reported like a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
}

int StopSignalReceived()
{
    return gStopSignal;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

}  // namespace devhost
