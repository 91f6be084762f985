// fieldsim: runs the simulated field devices until SIGINT, SIGTERM or --duration.

#include "CommandLine.h"
#include "DevhostConfig.h"
#include "DeviceChoice.h"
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
#include <cstdio>
#include <ctime>
#include <optional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One device the process plays and the words its start line ends with.
struct Device {
    // The port in here is the one asked for and may be 0; the port in use comes from the Server.
    fieldsim::Config config;
    std::string suffix;
    // Set by ReplayDevices alone. CapturedDeviceLines finds a device by it, and WriteDevhostConfig
    // reads it without a check.
    std::optional<uint32_t> replayed;  // with --replay: the recording's data id (a capture's device index)
};

// What --replay read, for the lines printed once the devices serve and for --write-config.
struct ReplayFacts {
    fieldsim::Recording recording;
};

// Returns when one of signals arrives or, with a positive duration, when it has passed; calls
// tick every fraction of a second meanwhile.
template <typename Tick>
void WaitForEnd(const sigset_t& signals, double durationSeconds, Tick tick)
{
    using Clock = std::chrono::steady_clock;
    // Without a positive duration this is already past, so the loop looks at it only when a
    // duration was given. The steady clock keeps the end in place when the system time is changed.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(durationSeconds));
    for (;;) {
        tick();
        // A quarter of a second is the longest wait, and so the pace of tick.
        timespec wait{0, 250'000'000};
        if (durationSeconds > 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return;
            // The last wait is cut to what is left: with 0.1 s to go it is 100,000,000 ns, so the
            // end is not overrun by a whole tick.
            const auto ns =
                std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 250'000'000);
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        // A positive result is the signal's number. A timeout or an interruption gives -1, and the
        // loop works out the time left afresh. The signals must be blocked by now, or their
        // default action would end the process.
        if (sigtimedwait(&signals, nullptr, &wait) > 0)
            return;
    }
}

// Reads the recording, plans a script for each chosen device and keeps those with something to
// play. Bad input leaves as std::invalid_argument, which Serve turns into a usage error, so the
// checks at the end belong here, before a server is started.
std::vector<Device> ReplayDevices(const fieldsim::Options& options, ReplayFacts& facts, std::vector<std::string>& notes)
{
    facts.recording = fieldsim::ReadRecording(options.replayPath);
    const fieldsim::Recording& recording = facts.recording;
    if (recording.history) {
        notes.push_back("a history database records no poll outcomes: replaying values only, every poll published");
    }
    for (const std::string& note : recording.notes)
        notes.push_back(note);
    // Taken over all recorded devices, not just the chosen ones, so --from and --to mean the same
    // moment whichever devices are picked. The first poll of each device counts as its earliest.
    int64_t start = INT64_MAX;
    for (const auto& [id, polls] : recording.devices) {
        if (!polls.empty())
            start = std::min(start, polls.front().t);
    }
    const bool capture = !recording.captured.empty();
    std::vector<Device> devices;
    uint16_t port = options.config.port;
    for (const uint32_t id : fieldsim::ChosenDevices(recording, options.replayDevices, options.replayPath)) {
        const std::vector<fieldsim::RecordedPoll>& polls = recording.devices.at(id);
        fieldsim::ReplayPlan plan = fieldsim::PlanReplay(polls, start, recording.hasOutcomes, options.replay);
        const std::string name = fieldsim::DeviceName(recording, id);
        for (const std::string& note : plan.notes)
            notes.push_back(name + ": " + note);
        // Skipped before a port is given out, so the kept devices have consecutive ports: from
        // 1502, with the second of three left out, the others get 1502 and 1503.
        if (plan.script.steps.empty()) {
            notes.push_back(name + ": no poll to replay in the chosen span; left out");
            continue;
        }
        if (!capture) {  // a capture's devices have lines of their own
            notes.push_back(
                name + ": " + std::to_string(plan.polls) + " recorded poll(s)" +
                (options.replay.loop ? ", in a loop" : "; after the last one the port refuses connections"));
        }
        Device device{options.config, capture ? " (captured " + name + ")" : " (" + name + ")", id};
        device.config.script = plan.script;
        device.config.fault = fieldsim::Fault::Refuse;  // once the recording is over
        device.config.port = port;
        // Port 0 is left as it is for each device, so that none of them asks for a fixed port.
        if (port != 0)
            ++port;
        devices.push_back(device);
    }
    if (devices.empty())
        throw std::invalid_argument("--replay: nothing to replay in " + options.replayPath);
    // Checked after the loop because the number of devices kept is known only now.
    fieldsim::CheckPortsFit(options.config.port, devices.size(), "--replay");
    if (!options.writeConfigPath.empty()) {
        // The ids are matched to devices by position in WriteDevhostConfig, so there must be one
        // for each device kept, not for each one chosen.
        if (!options.dataIds.empty() && options.dataIds.size() != devices.size()) {
            throw std::invalid_argument("--data-ids gives " + std::to_string(options.dataIds.size()) +
                                        " data id(s) for " + std::to_string(devices.size()) + " replayed device(s)");
        }
        fieldsim::CheckConfigOutput(options.writeConfigPath, {options.replayPath});
    }
    return devices;
}

// "2026-12-19 03:40:01.123 UTC".
std::string UtcTime(int64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    // gmtime_r counts years from 1900 and months from 0, hence the additions below; 1500 ms gives
    // "1970-01-01 00:00:01.500 UTC".
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// "8.3": a span in seconds, to a tenth.
std::string Seconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

// One line per device of a capture: where the replay serves it (or that it does not), its polls and
// the time they span on the wire.
std::vector<std::string> CapturedDeviceLines(const ReplayFacts& facts, const std::vector<Device>& planned,
                                             const std::vector<std::unique_ptr<fieldsim::Server>>& servers)
{
    std::vector<std::string> lines;
    // Empty unless a capture was replayed, so other runs get no lines. Elsewhere planned[i] and
    // servers[i] are the same device, which the search below depends on.
    for (const journal::CapturedDevice& device : facts.recording.captured) {
        const auto polls = facts.recording.devices.find(device.index);
        const std::size_t count = polls == facts.recording.devices.end() ? 0 : polls->second.size();
        std::string served = "not replayed";
        for (std::size_t i = 0; i < planned.size(); ++i) {
            // A device that was not chosen, or was left out for want of polls, matches nothing and
            // stays "not replayed".
            if (planned[i].replayed == device.index)
                served = planned[i].config.address + ":" + std::to_string(servers[i]->port());
        }
        lines.push_back(device.address + " -> " + served + ": device " + std::to_string(device.index) + ", " +
                        std::to_string(count) + " poll(s) from " + UtcTime(device.firstT) + " to " +
                        UtcTime(device.lastT) + " (" + Seconds(device.lastT - device.firstT) + " s)");
    }
    return lines;
}

// --write-config, once every device serves: the replayed devices on the ports they got.
void WriteDevhostConfig(const fieldsim::Options& options, const ReplayFacts& facts, const std::vector<Device>& planned,
                        const std::vector<std::unique_ptr<fieldsim::Server>>& servers)
{
    std::vector<fieldsim::PolledDevice> devices;
    std::vector<std::vector<int64_t>> times;
    const bool capture = !facts.recording.captured.empty();
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const uint32_t id = *planned[i].replayed;
        fieldsim::PolledDevice device;
        // Ids from --data-ids come first, then a capture's devices are numbered from 1, and other
        // recordings keep their own ids. Replaying devices 3 and 7 thus gives 1 and 2 for a
        // capture, 3 and 7 otherwise.
        device.dataId = !options.dataIds.empty() ? options.dataIds[i] : capture ? static_cast<uint32_t>(i + 1) : id;
        device.address = planned[i].config.address;
        // Asked of the server, since the configured port may be 0.
        device.port = servers[i]->port();
        if (capture)
            device.captured = fieldsim::DeviceName(facts.recording, id);
        devices.push_back(device);
        times.emplace_back();
        // Takes the whole recording of the device, including polls outside --from and --to.
        for (const fieldsim::RecordedPoll& poll : facts.recording.devices.at(id))
            times.back().push_back(poll.t);
    }
    // A faster replay needs faster polling: a recorded period of 10 s at speed 2 becomes 5 s.
    const double period = fieldsim::RecordedPeriodSeconds(times) / options.replay.speed;
    fieldsim::WriteConfigFile(options.writeConfigPath, fieldsim::DevhostConfigText(devices, period));
    std::cout << "fieldsim replay: wrote " << tools::ConsoleText(options.writeConfigPath)
              << ", a devhost config polling " << devices.size() << " device(s) every " << period
              << " s (the recorded pace); its settings are empty: fill them in\n";
}

// A replay takes precedence over a site file, and a site file over the plain device count. The
// order of the result matters, as Serve builds its servers in the same order and pairs the two by
// index.
std::vector<Device> PlannedDevices(const fieldsim::Options& options, ReplayFacts& facts,
                                   std::vector<std::string>& notes)
{
    if (!options.replayPath.empty())
        return ReplayDevices(options, facts, notes);
    std::vector<Device> devices;
    if (!options.sitePath.empty()) {
        for (const fieldsim::Config& config : fieldsim::ReadSiteFile(options.sitePath, options.config)) {
            devices.push_back(Device{config, ""});
        }
        return devices;
    }
    for (int i = 0; i < options.devices; ++i) {
        Device device{options.config, ""};
        // Three devices from port 1502 get 1502, 1503 and 1504; port 0 stays 0 for all.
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
    ReplayFacts facts;
    try {
        planned = PlannedDevices(options, facts, notes);
    } catch (const std::invalid_argument& error) {
        throw tools::Error(tools::kExitUsage, error.what());
    }
    // Comes before the servers are made, as it is sized by the number of devices. An error ends
    // the run, while a note is just passed on to standard error.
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
    // A signal that arrives during startup is held as well, and ends WaitForEnd at its first wait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::unique_ptr<fieldsim::Server>> servers;
    try {
        // All servers are built before the first one starts, so a configuration refused for the
        // last device ends the run before any has started. The two loops also keep the exit
        // statuses apart: usage for a bad configuration, failure for a failed start.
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
    // Has to follow start(), because the file names the ports the servers got.
    if (!options.writeConfigPath.empty()) {
        try {
            WriteDevhostConfig(options, facts, planned, servers);
        } catch (const std::runtime_error& error) {
            for (auto& server : servers)
                server->stop();
            throw tools::Error(tools::kExitFailure, error.what());
        }
    }
    for (const std::string& line : CapturedDeviceLines(facts, planned, servers))
        std::cout << "fieldsim replay: " << tools::ConsoleText(line) << "\n";
    for (const std::string& note : notes)
        std::cout << "fieldsim replay: " << tools::ConsoleText(note) << "\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const fieldsim::Config& config = planned[i].config;
        const std::string endpoint = config.address + ":" + std::to_string(servers[i]->port());
        // A replayed device has Fault::Refuse too, for the time after its recording, but its steps
        // lead it to the other branch.
        if (config.fault == fieldsim::Fault::Refuse && config.script.steps.empty()) {
            std::cout << "fieldsim refusing connections on " << endpoint << " (--refuse: nothing listens there)\n";
        } else {
            std::cout << "fieldsim listening on " << endpoint << planned[i].suffix << "\n";
        }
    }
    // The lines above end without a flush, and a program reading them through a pipe would
    // otherwise wait for them until the buffer fills or the run ends.
    std::cout << std::flush;

    // Only an in-order script is moved on by connections.
    fieldsim::StrayWatch strays;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const fieldsim::Config& config = planned[i].config;
        if (!config.script.steps.empty() && !config.script.timed) {
            // The watch keeps a pointer to the server, which servers owns until Serve returns.
            strays.watch(*servers[i], config.address + ":" + std::to_string(servers[i]->port()) + planned[i].suffix,
                         !options.replayPath.empty());
        }
    }
    WaitForEnd(signals, options.durationSeconds, [&] { strays.check(false); });
    // Reports spells that were still growing at the last tick, before the servers are stopped.
    strays.check(true);
    uint64_t connections = 0;
    uint64_t requests = 0;
    uint64_t answered = 0;
    for (auto& server : servers) {
        // Stopped before its counters are read, so the totals take in what it did up to then.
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

// Errors thrown as tools::Error end here: the message goes to standard error and the status it
// carries becomes the exit status. A false result from ParseCommandLine ends the run as a success
// without serving.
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
