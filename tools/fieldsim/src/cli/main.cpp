// fieldsim: runs the simulated field devices until SIGINT, SIGTERM or --duration.

#include "CommandLine.h"
#include "Recording.h"
#include "ReplayScript.h"
#include "SiteFile.h"

#include "StrayWatch.h"

#include "common/Error.h"
#include "common/Utf8.h"
#include "fieldsim/DescriptorLimit.h"
#include "fieldsim/Server.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One device the process plays and the words its start line ends with.
struct Device {
    fieldsim::Config config;
    std::string suffix;
};

// Returns when one of signals arrives or, with a positive duration, when it has passed; calls
// tick every fraction of a second meanwhile.
template <typename Tick>
void WaitForEnd(const sigset_t& signals, double durationSeconds, Tick tick)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(durationSeconds));
    for (;;) {
        tick();
        timespec wait{0, 250'000'000};
        if (durationSeconds > 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return;
            const auto ns =
                std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 250'000'000);
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        if (sigtimedwait(&signals, nullptr, &wait) > 0)
            return;
    }
}

std::vector<Device> ReplayDevices(const fieldsim::Options& options, std::vector<std::string>& notes)
{
    const fieldsim::Recording recording = fieldsim::ReadRecording(options.replayPath);
    if (recording.history) {
        notes.push_back("a history database records no poll outcomes: replaying values only, every poll published");
    }
    for (const std::string& note : recording.notes)
        notes.push_back(note);
    int64_t start = INT64_MAX;
    for (const auto& [id, polls] : recording.devices) {
        if (!polls.empty())
            start = std::min(start, polls.front().t);
    }
    if (options.replayDevice && recording.devices.count(*options.replayDevice) == 0) {
        std::string ids;
        for (const auto& [id, polls] : recording.devices)
            ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        throw std::invalid_argument("--device " + std::to_string(*options.replayDevice) + " is not in " +
                                    options.replayPath + " (devices: " + ids + ")");
    }
    std::vector<Device> devices;
    uint16_t port = options.config.port;
    for (const auto& [id, polls] : recording.devices) {
        if (options.replayDevice && id != *options.replayDevice)
            continue;
        fieldsim::ReplayPlan plan = fieldsim::PlanReplay(polls, start, recording.hasOutcomes, options.replay);
        const std::string name = "device " + std::to_string(id);
        for (const std::string& note : plan.notes)
            notes.push_back(name + ": " + note);
        if (plan.script.steps.empty()) {
            notes.push_back(name + ": no poll to replay in the chosen span; left out");
            continue;
        }
        notes.push_back(name + ": " + std::to_string(plan.polls) + " recorded poll(s)" +
                        (options.replay.loop ? ", in a loop" : "; after the last one the port refuses connections"));
        Device device{options.config, " (device " + std::to_string(id) + ")"};
        device.config.script = plan.script;
        device.config.fault = fieldsim::Fault::Refuse;  // once the recording is over
        device.config.port = port;
        if (port != 0)
            ++port;
        devices.push_back(device);
    }
    if (devices.empty())
        throw std::invalid_argument("--replay: nothing to replay in " + options.replayPath);
    fieldsim::CheckPortsFit(options.config.port, devices.size(), "--replay");
    return devices;
}

std::vector<Device> PlannedDevices(const fieldsim::Options& options, std::vector<std::string>& notes)
{
    if (!options.replayPath.empty())
        return ReplayDevices(options, notes);
    std::vector<Device> devices;
    if (!options.sitePath.empty()) {
        for (const fieldsim::Config& config : fieldsim::ReadSiteFile(options.sitePath, options.config)) {
            devices.push_back(Device{config, ""});
        }
        return devices;
    }
    for (int i = 0; i < options.devices; ++i) {
        Device device{options.config, ""};
        if (options.config.port != 0)
            device.config.port = static_cast<uint16_t>(options.config.port + i);
        devices.push_back(device);
    }
    return devices;
}

// Plans, starts and serves the devices until the end; returns the exit status. Throws tools::Error.
int Serve(const fieldsim::Options& options)
{
    std::vector<std::string> notes;
    std::vector<Device> planned;
    try {
        planned = PlannedDevices(options, notes);
    } catch (const std::invalid_argument& error) {
        throw tools::Error(tools::kExitUsage, error.what());
    }
    const fieldsim::DescriptorBudget budget = fieldsim::RaiseDescriptorLimit(planned.size());
    if (!budget.error.empty())
        throw tools::Error(tools::kExitFailure, budget.error);
    if (!budget.note.empty())
        std::cerr << "fieldsim: " << budget.note << std::endl;

    // Blocked before the event loop's thread exists, so the signals stay pending for sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::unique_ptr<fieldsim::Server>> servers;
    try {
        for (const Device& device : planned)
            servers.push_back(std::make_unique<fieldsim::Server>(device.config));
    } catch (const std::invalid_argument& error) {
        throw tools::Error(tools::kExitUsage, error.what());
    }
    try {
        for (auto& server : servers)
            server->start();
    } catch (const std::runtime_error& error) {
        throw tools::Error(tools::kExitFailure, error.what());
    }
    for (const std::string& note : notes)
        std::cout << "fieldsim replay: " << tools::ConsoleText(note) << "\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const fieldsim::Config& config = planned[i].config;
        const std::string endpoint = config.address + ":" + std::to_string(servers[i]->port());
        if (config.fault == fieldsim::Fault::Refuse && config.script.steps.empty()) {
            std::cout << "fieldsim refusing connections on " << endpoint << " (--refuse: nothing listens there)\n";
        } else {
            std::cout << "fieldsim listening on " << endpoint << planned[i].suffix << "\n";
        }
    }
    std::cout << std::flush;

    // Only an in-order script is moved on by connections.
    fieldsim::StrayWatch strays;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const fieldsim::Config& config = planned[i].config;
        if (!config.script.steps.empty() && !config.script.timed) {
            strays.watch(*servers[i], config.address + ":" + std::to_string(servers[i]->port()) + planned[i].suffix,
                         !options.replayPath.empty());
        }
    }
    WaitForEnd(signals, options.durationSeconds, [&] { strays.check(false); });
    strays.check(true);
    uint64_t connections = 0;
    uint64_t requests = 0;
    uint64_t answered = 0;
    for (auto& server : servers) {
        server->stop();
        connections += server->connectionsAccepted();
        requests += server->requestsReceived();
        answered += server->requestsAnswered();
    }
    std::cout << "fieldsim served " << connections << " connections, " << requests << " requests (" << answered
              << " answered)" << std::endl;
    return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        fieldsim::Options options;
        if (!fieldsim::ParseCommandLine(argc, argv, options))
            return tools::kExitOk;
        return Serve(options);
    } catch (const tools::Error& error) {
        std::cerr << "fieldsim: " << tools::ConsoleText(error.what()) << std::endl;
        return error.status();
    }
}
