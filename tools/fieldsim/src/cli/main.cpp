// fieldsim: runs the simulated field device until SIGINT, SIGTERM or --duration.

#include "CommandLine.h"

#include "fieldsim/Server.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace {

// Returns when one of signals arrives or, with a positive duration, when it has passed.
void waitForEnd(const sigset_t& signals, double durationSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(durationSeconds));
    for (;;) {
        timespec wait{1, 0};
        if (durationSeconds > 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        if (sigtimedwait(&signals, nullptr, &wait) > 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    fieldsim::Options options;
    if (const auto exitCode = fieldsim::parseCommandLine(argc, argv, options)) return *exitCode;

    // Blocked before the serving thread exists, so the signals stay pending for sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<fieldsim::Server> server;
    try {
        server = std::make_unique<fieldsim::Server>(options.config);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << std::endl;
        return 2;
    }
    try {
        server->start();
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    std::cout << "fieldsim listening on " << options.config.address << ":" << server->port() << std::endl;

    waitForEnd(signals, options.durationSeconds);
    server->stop();
    std::cout << "fieldsim served " << server->connectionsAccepted() << " connections, " << server->requestsReceived()
              << " requests (" << server->requestsAnswered() << " answered)" << std::endl;
    return 0;
}
