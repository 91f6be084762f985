#include "check/Check.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/Config.h"
#include "outputs/Console.h"
#include "common/Error.h"
#include "config/Paths.h"
#include "plugin/DevicePoll.h"
#include "plugin/DeviceStart.h"
#include "plugin/Plugin.h"
#include "plugin/PollOutcome.h"
#include "check/SettingsAudit.h"
#include "host/SMDController.h"
#include "host/SMDSocketDevice.h"
#include "hostemu/EmulatedHost.h"
#include "run/scheduling/DescriptorBudget.h"
#include "run/scheduling/Scheduler.h"

namespace devhost {
namespace {

// Polls that run side by side at most; a config of 1000 dead devices takes 4 rounds of 0.5 s.
inline constexpr std::size_t kMaxConcurrentPolls = 256;

// One device created from the plugin and polled once.
struct Probe {
    const DeviceConfig* config = nullptr;
    std::unique_ptr<SMDSocketDevice> device;
    std::string failure;  // why the device was not polled, or why its poll threw
    std::optional<PollOutcome> poll;
    bool started = false;  // Init and InitSetting returned
    PublicationWatch watch;
    std::size_t slot = 0;  // the device's number in the scheduler
};

// The run's scheduler for one poll of each device: as many side by side as the process's descriptor
// budget allows (libmodbus's select() cannot take more), and at most kMaxConcurrentPolls.
scheduling::SchedulerOptions OnePollEach(std::size_t devices)
{
    const std::size_t budget = scheduling::MaxInFlightWithin(scheduling::CurrentDescriptorBudget());
    scheduling::SchedulerOptions options;
    options.maxInFlight = std::max<std::size_t>(1, std::min({devices, budget, kMaxConcurrentPolls}));
    // Where the budget leaves no room, one poll at a time still goes, as a run's polls do.
    options.withinDescriptorBudget = budget > 0;
    // Each device leaves the scheduler after its first poll, so no second one is ever due.
    options.period = std::chrono::hours(24);
    return options;
}

// Creates every device and polls each once. The devices get Init and InitSetting one after another,
// so that the plugin's diagnostics come device by device; then they poll side by side, so that
// libmodbus's timeouts bound the whole check, not each dead device in turn. Devices that cannot be
// created or started are kept with their failure.
std::vector<std::unique_ptr<Probe>> PollDevices(const RunConfig& config, const Plugin& plugin)
{
    std::vector<std::unique_ptr<Probe>> probes;
    std::map<unsigned int, Probe*> byDataId;
    for (const DeviceConfig& device : config.devices) {
        auto probe = std::make_unique<Probe>();
        probe->config = &device;
        CreatedDevice created = CreateDevice(plugin, device);
        probe->device = std::move(created.device);
        probe->failure = created.failure;
        byDataId[device.dataId] = probe.get();
        probes.push_back(std::move(probe));
    }
    const int subscription = hostemu::host().journal.subscribe([&byDataId](const hostemu::JournalEntry& entry) {
        const auto found = byDataId.find(entry.dataId);
        if (found != byDataId.end() && std::holds_alternative<hostemu::ev::SendSP>(entry.event)) {
            found->second->watch.noteSendSP();
        }
    });
    const auto controller = std::make_shared<SMDController>();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        Probe& probe = *probes[i];
        if (probe.device != nullptr) {
            const StartedDevice started =
                StartDevice(*probe.device, controller, static_cast<unsigned int>(i), *probe.config);
            probe.started = !started.failure;
            if (started.failure) {
                probe.failure = started.failure->text();
            }
        }
    }
    {
        scheduling::Scheduler scheduler(OnePollEach(probes.size()));
        std::mutex mutex;
        std::condition_variable allPolled;
        std::size_t waiting = 0;
        for (auto& owned : probes) {
            Probe& probe = *owned;
            if (!probe.started) {
                continue;
            }
            ++waiting;
            probe.slot = scheduler.addDevice(
                [&probe, &scheduler, &mutex, &allPolled, &waiting] {
                    scheduler.retire(probe.slot);
                    const PollAttempt attempt = PollDevice(*probe.device, *probe.config, probe.watch, HoldState{});
                    if (attempt.failure) {
                        probe.failure = attempt.failure->text();
                    } else {
                        probe.poll = attempt.outcome;
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    if (--waiting == 0) {
                        allPolled.notify_all();
                    }
                },
                std::chrono::nanoseconds::zero());
        }
        scheduler.start();
        std::unique_lock<std::mutex> lock(mutex);
        allPolled.wait(lock, [&waiting] { return waiting == 0; });
    }
    // Destroyed before the table, so that whatever a device prints as it goes comes before it too.
    for (auto& probe : probes) {
        probe->device.reset();
    }
    hostemu::host().journal.unsubscribe(subscription);
    return probes;
}

std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// "26 requests", or what failed and the library's text: "at register 60: Slave device or server failure".
std::string Detail(const PollOutcome& poll)
{
    if (poll.outcome == Outcome::NotConfigured) {
        return "no address, so the device does not poll";
    }
    if (poll.outcome == Outcome::HeldOff) {
        return "the device keeps its busy state and does not poll";
    }
    if (poll.outcome == Outcome::Published) {
        std::string text = std::to_string(poll.requests) + " requests";
        if (poll.roundTrips) {
            char median[32];
            std::snprintf(median, sizeof median, "%.3f", poll.roundTrips->median);
            text += std::string(", round trip median ") + median + " ms";
        }
        return text;
    }
    const FailureDescription failure = DescribeFailureParts(poll);
    if (failure.where.empty() || failure.error.empty()) {
        return failure.where + failure.error;
    }
    return failure.where + ": " + failure.error;
}

// The table's rows, the header first, in columns as wide as their widest cell.
void PrintTable(const std::vector<std::unique_ptr<Probe>>& probes)
{
    std::vector<std::vector<std::string>> rows{{"device", "address", "outcome", "time (ms)", "detail"}};
    for (const auto& probe : probes) {
        const DeviceConfig& config = *probe->config;
        // "-" for what is missing, so the cells before the detail split on white space.
        const std::string address = config.ip.empty() ? "-" : config.ip + ":" + std::to_string(config.port);
        std::vector<std::string> row{std::to_string(config.dataId), address};
        if (probe->poll) {
            row.insert(row.end(),
                       {OutcomeName(probe->poll->outcome), Milliseconds(probe->poll->exactMs), Detail(*probe->poll)});
        } else {
            row.insert(row.end(), {"dropped", "-", probe->failure});
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - row[c].size(), ' ');
            const bool last = c + 1 == row.size();
            // The time column is right-aligned, so that its decimal points line up.
            line += c == 3 ? pad + row[c] : row[c] + (last ? "" : pad);
            line += last ? "" : "  ";
        }
        PrintResult(line);
    }
}

struct AuditCounts {
    std::size_t warnings = 0;
    std::size_t notes = 0;
};

AuditCounts PrintFindings(const RunConfig& config, const std::string& workdir)
{
    AuditCounts counts;
    for (const DeviceConfig& device : config.devices) {
        AuditedDevice audited;
        audited.dataId = device.dataId;
        audited.address = device.ip;
        audited.settings = device.settings;
        audited.workdir = workdir;
        const std::vector<SettingsFinding> findings = AuditDeviceSettings(audited);
        if (findings.empty()) {
            PrintResult("device " + std::to_string(device.dataId) + "  settings: nothing to report");
        }
        for (const SettingsFinding& finding : findings) {
            PrintResult(FormatFinding(finding));
            ++(finding.level == SettingsFinding::Level::Warning ? counts.warnings : counts.notes);
        }
    }
    return counts;
}

std::string Count(std::size_t n, const std::string& what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

int RunCheck(const CheckRequest& request)
{
    const RunConfig& config = request.config;
    const std::string workdir = WorkdirToUse(config.workdir);
    const auto plugin = std::make_unique<Plugin>(PluginToLoad(config.plugin));
    // A closed standard output shows as failed writes, which PrintResult moves to standard error.
    std::signal(SIGPIPE, SIG_IGN);

    PrintLine("devhost: plugin " + plugin->path() + " (build id " + plugin->buildId() + ")");
    PrintLine("devhost: workdir " + workdir + " (the plugin reads ini/ here)");
    PrintLine("devhost: config " + request.configPath + ": " + Count(config.devices.size(), "device") + " checked");
    const AuditCounts audit = PrintFindings(config, workdir);
    std::vector<std::string> problems;
    if (audit.warnings > 0) {
        problems.push_back(Count(audit.warnings, "warning"));
    }
    if (!request.noPoll) {
        const WorkingDirectory inWorkdir(workdir);
        hostemu::host().reset();
        hostemu::host().journal.setKeepRecords(false);
        PrintLine("devhost: polling each device once");
        const std::vector<std::unique_ptr<Probe>> probes = PollDevices(config, *plugin);
        PrintTable(probes);
        const auto published = std::count_if(probes.begin(), probes.end(), [](const auto& probe) {
            return probe->poll && probe->poll->outcome == Outcome::Published;
        });
        const std::size_t silent = probes.size() - static_cast<std::size_t>(published);
        if (silent > 0) {
            problems.push_back(std::to_string(silent) + " of " + Count(probes.size(), "device") + " did not publish");
        }
    }
    std::string verdict;
    if (problems.empty()) {
        verdict = request.noPoll ? "check passed: no warning (devices not polled: --no-poll)"
                                 : "check passed: no warning, every device published";
    } else {
        verdict = "check failed: ";
        for (std::size_t i = 0; i < problems.size(); ++i) {
            verdict += (i == 0 ? "" : ", ") + problems[i];
        }
    }
    if (audit.notes > 0) {
        verdict += " (" + Count(audit.notes, "note") + ")";
    }
    PrintResult(verdict);
    if (StdoutLost()) {
        // As for run: an output that failed fails the command, though no result was lost.
        PrintError("devhost: standard output was closed; the results above went to standard error");
        return tools::kExitFailure;
    }
    return problems.empty() ? tools::kExitOk : tools::kExitFailure;
}

}  // namespace devhost
