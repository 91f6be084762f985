/*
 * Carries out one run, from its request to the exit status. RunDevices() connects the outputs as
 * subscribers of one RunEventLog, then drives a Session through createDevices(), start(),
 * waitForEnd(), stop() and summary(), in that order. The session owns the runners and the
 * scheduler that works them. Timed controls and lines from standard input meet in send(), which
 * posts them to a runner. mutex_ guards quit_, the refusal counts and ended_, while the map of
 * runners is read without a lock because it is complete before the start.
 */
#include "run/RunDevices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "run/StdinCommands.h"
#include "outputs/Console.h"
#include "run/DeviceRequests.h"
#include "run/DeviceRunner.h"
#include "outputs/DeviceTally.h"
#include "expect/ExpectCapture.h"
#include "expect/ExpectRun.h"
#include "common/Error.h"
#include "history/HistoryStore.h"
#include "outputs/HistoryWriter.h"
#include "outputs/LineView.h"
#include "outputs/JournalWriter.h"
#include "config/Paths.h"
#include "plugin/DeviceStart.h"
#include "plugin/Plugin.h"
#include "run/StdinReader.h"
#include "run/StopSignal.h"
#include "outputs/SummaryJson.h"
#include "hostemu/EmulatedHost.h"
#include "outputs/live/LiveView.h"
#include "run/scheduling/DescriptorBudget.h"
#include "run/scheduling/Scheduler.h"
#include "run/scheduling/Stagger.h"

namespace devhost {
namespace {

using Clock = std::chrono::steady_clock;

// Default stream formatting drops trailing zeros: 0.5 gives "0.5 s" and 2.0 gives "2 s".
std::string Seconds(double seconds)
{
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// Every host call goes to the run's outputs while this lives.
class HostCallSubscription {
public:
    // The callback keeps a reference to the event log, so the log must outlive this object.
    explicit HostCallSubscription(const RunEventLog& events)
        : id_(hostemu::host().journal.subscribe(
              [&events](const hostemu::JournalEntry& entry) { events.publish(event::HostCall{entry}); }))
    {
    }
    ~HostCallSubscription() { hostemu::host().journal.unsubscribe(id_); }
    // Not copyable, since a copy would unsubscribe the same id a second time.
    HostCallSubscription(const HostCallSubscription&) = delete;
    HostCallSubscription& operator=(const HostCallSubscription&) = delete;

private:
    int id_;
};

// The devices of one run, from creation to the summary.
class Session {
public:
    // `outputFailure` tells why an output can no longer be written, which ends the run.
    // Throws scheduling::SchedulerError when the scheduler cannot be given `scheduling`.
    Session(const RunRequest& request, const Plugin& plugin, const RunEventLog& outputs, HistoryStore* history,
            const DeviceTally& tally, std::function<std::string()> outputFailure,
            const scheduling::SchedulerOptions& scheduling)
        : request_(request),
          plugin_(plugin),
          outputs_(outputs),
          history_(history),
          tally_(tally),
          outputFailure_(std::move(outputFailure)),
          scheduler_(std::make_unique<scheduling::Scheduler>(scheduling))
    {
    }
    ~Session();

    void createDevices();
    void start();
    // Until a signal, `quit`, the duration, or no device left running; returns why it ended.
    std::string waitForEnd();
    void stop();
    // Prints the per-device summary and puts it into `record`; true when every device ran to the end.
    bool summary(const std::string& reason, RunSummary& record);
    void handleLine(const std::string& line);
    // A device that made every poll the recording holds for it polls no more (--expect).
    void endDevice(unsigned int dataId);

private:
    // Why the run ends now, or the empty text; sends the scheduled controls that are due.
    std::string endReason(const std::vector<ScheduledControl>& controls, std::size_t& nextControl);
    DeviceRunner* find(unsigned int dataId);
    bool send(unsigned int dataId, DeviceRunner::Task task);
    bool anyRunning() const;
    bool allRoundsDone() const;

    // Borrowed, like the plugin, outputs, history and tally below: the caller keeps them alive
    // longer than the session.
    const RunRequest& request_;
    const Plugin& plugin_;
    const RunEventLog& outputs_;
    HistoryStore* history_;
    const DeviceTally& tally_;
    std::function<std::string()> outputFailure_;
    // Filled by waitForEnd() and endReason() and read by summary(), which run one after the other
    // on the caller's thread, so it needs no lock.
    std::vector<std::string> unsentControls_;
    std::shared_ptr<SMDController> controller_ = std::make_shared<SMDController>();
    std::vector<std::unique_ptr<DeviceRunner>> runners_;
    std::unordered_map<unsigned int, DeviceRunner*> byDataId_;  // complete before the devices start
    int routing_ = -1;  // the journal subscription that hands each device its own host calls
    // Declared after the runners, so that it stops, and no worker runs a device, before they go.
    std::unique_ptr<scheduling::Scheduler> scheduler_;
    // Ids and reasons of devices that got no runner. One entry is enough to make the run
    // incomplete.
    std::vector<std::pair<unsigned int, std::string>> notCreated_;
    Clock::time_point startedAt_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    // Set back to 0 by a post that is not turned away for a full queue; send() decides from it
    // which message to print.
    std::map<unsigned int, long long> refusedInARow_;
    std::map<unsigned int, long long> refusedInAll_;  // every refusal of the run, for the summary
    std::set<unsigned int> ended_;                    // by endDevice
};

// The scheduler stops first, so that no worker is inside a runner when the routing goes, whose
// callback reads byDataId_. This also covers a run that an exception ended before stop(); after a
// normal run the scheduler is told to stop a second time.
Session::~Session()
{
    scheduler_->stop();
    if (routing_ >= 0) {
        hostemu::host().journal.unsubscribe(routing_);
    }
}

void Session::createDevices()
{
    const RunConfig& config = request_.config;
    const auto period =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(config.periodSeconds));
    // The index counts dropped devices too: if the second of four cannot be created, the others
    // keep indexes 0, 2 and 3 and start offsets computed for four devices.
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const DeviceConfig& device = config.devices[i];
        CreatedDevice created = CreateDevice(plugin_, device);
        if (created.device == nullptr) {
            notCreated_.emplace_back(device.dataId, created.failure);
            PrintError("device " + std::to_string(device.dataId) + ": " + created.failure +
                       " (device dropped; the others keep running)");
            continue;
        }
        DeviceRunner::Options options;
        options.periodSeconds = config.periodSeconds;
        // Spread over the period, so that the devices never poll in lockstep.
        options.startOffset = scheduling::StaggeredStart(i, config.devices.size(), period);
        options.rounds = request_.rounds;
        // Without a history database there is nothing to resume from and the request has no effect
        // here. A database that cannot be read drops the device, while a missing record only
        // prints a line and the device starts without one.
        if (request_.resume && history_ != nullptr) {
            std::optional<StoredRecord> stored;
            try {
                stored = history_->newest(device.dataId);
            } catch (const HistoryError& e) {
                notCreated_.emplace_back(device.dataId, std::string("cannot resume: ") + e.what());
                PrintError("device " + std::to_string(device.dataId) + ": cannot resume: " + e.what() +
                           " (device dropped; the others keep running)");
                continue;
            }
            if (stored) {
                options.resumeRecord = std::move(stored->bytes);
            } else {
                PrintLine("device " + std::to_string(device.dataId) + ": no stored record to resume from");
            }
        }
        runners_.push_back(std::make_unique<DeviceRunner>(std::move(created.device), device,
                                                          static_cast<unsigned int>(i), controller_, std::move(options),
                                                          outputs_, *scheduler_));
        // The pointer stays valid when runners_ grows, because the vector moves only the owning
        // pointers. No entry is added after createDevices(), which lets find() and the host-call
        // routing read the map from several threads without a lock.
        byDataId_.emplace(device.dataId, runners_.back().get());
    }
    // One subscription for all devices: a device learns of its own publications without each one
    // looking at every other device's host calls.
    routing_ = hostemu::host().journal.subscribe([this](const hostemu::JournalEntry& entry) {
        if (const auto found = byDataId_.find(entry.dataId); found != byDataId_.end()) {
            found->second->noteHostCall(entry);
        }
    });
}

void Session::start()
{
    // The origin for the scheduled controls, the duration limit and the elapsed time in the
    // summary, taken just before any device can poll.
    startedAt_ = Clock::now();
    scheduler_->start();
}

bool Session::anyRunning() const
{
    // False when there are no runners, so a run in which no device could be created ends at the
    // first check.
    return std::any_of(runners_.begin(), runners_.end(), [](const auto& r) { return r->running(); });
}

bool Session::allRoundsDone() const
{
    // A run without a round limit never counts as done here, nor does one with a device that was
    // not created, even if the remaining devices published all their rounds.
    return request_.rounds > 0 && notCreated_.empty() &&
           std::all_of(runners_.begin(), runners_.end(),
                       [this](const auto& r) { return r->stats().published >= request_.rounds; });
}

// Ids without a runner are ignored. ended_ is a set, so a repeated call counts a device once,
// which endReason() relies on when it compares the set's size with the number of runners.
void Session::endDevice(unsigned int dataId)
{
    if (DeviceRunner* runner = find(dataId)) {
        runner->requestStop();
        std::lock_guard<std::mutex> lock(mutex_);
        ended_.insert(dataId);
    }
}

DeviceRunner* Session::find(unsigned int dataId)
{
    const auto found = byDataId_.find(dataId);
    return found == byDataId_.end() ? nullptr : found->second;
}

bool Session::send(unsigned int dataId, DeviceRunner::Task task)
{
    DeviceRunner* runner = find(dataId);
    if (runner == nullptr) {
        PrintError("device " + std::to_string(dataId) + ": no such device in this run");
        return false;
    }
    const DeviceRunner::Posted posted = runner->post(std::move(task));
    // One line when a device's queue turns the first request away, one when it takes them again.
    long long refusedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first request to a device creates its count at 0. The previous value is copied out
        // under the lock, so that the messages below can be printed after it is released.
        long long& refused = refusedInARow_[dataId];
        refusedBefore = refused;
        refused = posted == DeviceRunner::Posted::QueueFull ? refused + 1 : 0;
        if (posted == DeviceRunner::Posted::QueueFull) {
            ++refusedInAll_[dataId];
        }
    }
    // Three refusals in a row print one line at the first, nothing for the next two, and "3
    // requests in all" here when a later request is not refused for a full queue. A single refusal
    // was already reported in full, hence the test for more than one.
    if (posted != DeviceRunner::Posted::QueueFull && refusedBefore > 1) {
        PrintError("device " + std::to_string(dataId) + ": " + std::to_string(refusedBefore) +
                   " requests in all were refused while its queue was full");
    }
    switch (posted) {
    case DeviceRunner::Posted::Queued:
        return true;
    case DeviceRunner::Posted::QueueFull:
        if (refusedBefore == 0) {
            PrintError("device " + std::to_string(dataId) + ": request refused, " +
                       std::to_string(DeviceRunner::kQueueCapacity) +
                       " requests already wait for the device (further refusals are counted)");
        }
        return false;
    case DeviceRunner::Posted::Closed:
        break;
    }
    PrintError("device " + std::to_string(dataId) + ": not sent, the device no longer runs");
    return false;
}

std::string ControlName(const ScheduledControl& c)
{
    // Code 7 for device 2 at 1.5 seconds reads "control 7 to device 2 at 1.5 s".
    std::ostringstream text;
    text << "control " << c.code << " to device " << c.device << " at " << c.atSeconds << " s";
    return text.str();
}

void Session::handleLine(const std::string& line)
{
    std::optional<Command> command;
    try {
        // Three results are possible: an exception for a line that cannot be parsed, which is
        // printed with the help text; no value, which is passed over; or a command.
        command = ParseCommand(line);
    } catch (const std::invalid_argument& e) {
        PrintError(std::string("stdin: ") + e.what() + "; " + kCommandHelp);
        return;
    }
    if (!command) {
        return;
    }
    // The last branch is reached by elimination: whatever is not a control, cache or help command
    // ends the run. A new command type therefore needs its own branch before it.
    if (const auto* control = std::get_if<ControlCommand>(&*command)) {
        send(control->device, MakeControlTask(control->device, control->code, control->text, outputs_));
    } else if (const auto* cache = std::get_if<CacheCommand>(&*command)) {
        send(cache->device, MakeCacheTask(cache->device, cache->bytes, "standard input", outputs_));
    } else if (std::holds_alternative<HelpCommand>(*command)) {
        PrintLine(kCommandHelp);
    } else {
        {
            // waitForEnd() tests quit_ under this mutex. Setting it under the same lock keeps the
            // notification from falling between that test and the wait, where it would be missed
            // until the timeout.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
    }
}

std::string Session::waitForEnd()
{
    // Sorted on a copy, so that endReason() can stop at the first control that is not yet due. The
    // sort is stable, which keeps controls of the same time in the order of the config.
    std::vector<ScheduledControl> controls = request_.config.controls;
    std::stable_sort(controls.begin(), controls.end(),
                     [](const auto& a, const auto& b) { return a.atSeconds < b.atSeconds; });
    std::size_t nextControl = 0;
    for (;;) {
        // The lines written on every poll go out here, on each wake, rather than one write per poll.
        FlushConsole();
        const std::string reason = endReason(controls, nextControl);
        if (!reason.empty()) {
            // What is left in the list was never tried. With controls at 1, 5 and 9 seconds and a
            // run that ends after 6, only the one at 9 is noted here, and summary() then reports
            // the run as incomplete.
            for (; nextControl < controls.size(); ++nextControl) {
                unsentControls_.push_back(ControlName(controls[nextControl]) + ": never sent, the run ended first");
            }
            return reason;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Only `quit` wakes the loop early. A signal, a lost output, a finished device or a
        // control falling due is noticed at the next round, so the 20 ms timeout bounds how long
        // that takes.
        if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return quit_; })) {
            continue;
        }
    }
}

std::string Session::endReason(const std::vector<ScheduledControl>& controls, std::size_t& nextControl)
{
    // The checks run in order and the first that applies gives the reason, so a signal is named
    // even when the duration has passed as well. Controls are sent only if none of the checks
    // before them ended the run.
    if (const int signal = StopSignalReceived()) {
        return std::string("stopped by ") + SignalName(signal);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) {
            return "quit requested";
        }
    }
    if (StdoutLost()) {
        return "standard output closed";
    }
    const std::string failure = outputFailure_();
    if (!failure.empty()) {
        return "stopped, the " + failure;
    }
    if (!anyRunning()) {
        if (allRoundsDone()) {
            return "every device published its rounds";
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The recorded polls are given as the reason only when endDevice() ended each of the
        // runners and no device is missing. One that was dropped or never created gives the
        // general text.
        return notCreated_.empty() && ended_.size() == runners_.size() ? "every device made its recorded polls"
                                                                       : "no device left running";
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedAt_).count();
    // Comes before the duration check, so a control due at 10 seconds in a run of 10 seconds is
    // still sent.
    for (; nextControl < controls.size() && controls[nextControl].atSeconds <= elapsed; ++nextControl) {
        const ScheduledControl& c = controls[nextControl];
        // A control that is not taken is not tried again: the index moves on either way, and the
        // failure is kept for the summary.
        if (!send(c.device, MakeControlTask(c.device, c.code, c.text, outputs_))) {
            unsentControls_.push_back(ControlName(c) + ": never sent, the device no longer took requests");
        }
    }
    if (request_.durationSeconds > 0 && elapsed >= request_.durationSeconds) {
        return "duration of " + Seconds(request_.durationSeconds) + " reached";
    }
    return {};
}

void Session::stop()
{
    // The runners are all told to stop before the first join(), so that they wind down together
    // rather than one after another. The scheduler stops last, because its workers must still run
    // the queued requests that join() waits for.
    for (auto& runner : runners_) {
        runner->requestStop();
    }
    for (auto& runner : runners_) {
        runner->join();
    }
    scheduler_->stop();
}

bool Session::summary(const std::string& reason, RunSummary& record)
{
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedAt_).count();
    // The printed time is rounded to tenths, so 12.34 becomes round(123.4) / 10 = 12.3; the record
    // keeps the unrounded value.
    PrintResult("summary: " + reason + " after " + Seconds(std::round(elapsed * 10) / 10));
    record.reason = reason;
    record.seconds = elapsed;
    bool complete = notCreated_.empty();
    for (const auto& [dataId, why] : notCreated_) {
        PrintResult("  device " + std::to_string(dataId) + ": dropped: " + why);
        // Devices without a runner are recorded with zero polls and the reason, so that the record
        // covers them as well.
        record.devices.push_back({dataId, 0, 0, {}, why});
    }
    for (const auto& runner : runners_) {
        const DeviceRunner::Stats stats = runner->stats();
        const DeviceTally::Counts counts = tally_.of(runner->dataId());
        record.devices.push_back({runner->dataId(), stats.polls, stats.published, counts, stats.failure});
        std::string line = "  device " + std::to_string(runner->dataId()) + ": " + std::to_string(stats.published) +
                           " round(s) published, " + std::to_string(counts.failed) + " failed poll(s) of " +
                           std::to_string(stats.polls);
        // A dropped device is reported by its failure alone. Missing rounds are mentioned only for
        // a device that was not dropped, and either case makes the run incomplete.
        if (!stats.failure.empty()) {
            line += "; dropped: " + stats.failure;
            complete = false;
        } else if (request_.rounds > 0 && stats.published < request_.rounds) {
            line += "; --rounds " + std::to_string(request_.rounds) + " not reached";
            complete = false;
        }
        PrintResult(line);
        for (const std::string& detail : tally_.describe(runner->dataId())) {
            PrintResult(detail);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Refusals are reported but leave the result unchanged, unlike the unsent controls below,
        // which make the run incomplete.
        for (const auto& [dataId, refused] : refusedInAll_) {
            if (refused > 0) {
                PrintResult("  device " + std::to_string(dataId) + ": " + std::to_string(refused) +
                            " requests refused while its queue was full");
            }
        }
    }
    for (const std::string& unsent : unsentControls_) {
        PrintResult("  " + unsent);
        complete = false;
    }
    return complete;
}

// The scheduler's bounds: the polls in flight as asked, else as many as the descriptors allow with a
// margin. Where the limit leaves no room for the margin, the limit itself bounds the polls, and a poll
// that finds no descriptor fails as no-descriptor.
scheduling::SchedulerOptions SchedulingFor(const RunRequest& request)
{
    scheduling::SchedulerOptions options;
    options.period = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(request.config.periodSeconds));
    options.maxQueuedPerDevice = DeviceRunner::kQueueSlots;
    options.maxInFlight = request.maxInFlight;
    // Zero means that no limit was asked for, so one is derived from the descriptors available
    // now.
    if (options.maxInFlight == 0) {
        const scheduling::DescriptorBudget budget = scheduling::CurrentDescriptorBudget();
        options.maxInFlight = scheduling::MaxInFlightWithin(budget);
        if (options.maxInFlight == 0) {
            // Here no poll fits within the margin, so the number of devices becomes the bound: 12
            // devices allow 12 polls, and an empty config still gives 1.
            options.maxInFlight = std::max<std::size_t>(request.config.devices.size(), 1);
            options.withinDescriptorBudget = false;
            // The lower of the two limits is the one named: 1024 for FD_SETSIZE with 4096 open
            // files gives 1024, with 256 open files it gives 256. When they are equal, FD_SETSIZE
            // is named.
            const bool selectBound = budget.fdSetSize <= budget.openFileLimit;
            const std::size_t ceiling = selectBound ? budget.fdSetSize : budget.openFileLimit;
            PrintError("devhost: " + std::to_string(budget.descriptorsOpen) +
                       " descriptors are in use and sockets must stay below " + std::to_string(ceiling) +
                       (selectBound ? " (FD_SETSIZE)" : " (the open-file limit, ulimit -n)") +
                       ": polls that find no free descriptor fail (no-descriptor)");
        }
    }
    return options;
}

// A device recorded with held-off or no-descriptor polls alone has nothing to be compared by: those
// are left out on both sides, while its replay serves polls that publish.
void RefuseUncomparable(const ExpectedRun& recorded, const std::string& path)
{
    // A device with five polls left out and none to compare is refused. With one comparable poll,
    // or with nothing left out, it passes.
    for (const auto& [dataId, leftOut] : recorded.leftOut) {
        const auto polls = recorded.devices.find(dataId);
        if (leftOut > 0 && (polls == recorded.devices.end() || polls->second.empty())) {
            throw tools::Error(tools::kExitUsage, "--expect " + path + ": device " + std::to_string(dataId) +
                                                      " has only held-off or no-descriptor polls, which are not "
                                                      "compared; the recording cannot be compared with a run");
        }
    }
}

}  // namespace

int RunDevices(const RunRequest& request)
{
    const RunConfig& config = request.config;
    const std::string workdir = WorkdirToUse(config.workdir);
    const std::string pluginPath = PluginToLoad(config.plugin);

    // Nothing is opened for writing before the run can start: the recording is read, the plugin loaded,
    // then the outputs opened (the command checked that none of them is an input or another output).
    std::unique_ptr<ExpectRun> expect;
    if (!request.expectPath.empty()) {
        ExpectedRun recorded = ReadExpectedRecording(request.expectPath, config);
        RefuseUncomparable(recorded, request.expectPath);
        expect = std::make_unique<ExpectRun>(std::move(recorded));
        // A mismatch between config and recording returns here, before the plugin is loaded or an
        // output opened, so existing files stay as they were.
        const std::vector<Difference> differences = expect->compareDevices(config);
        for (const Difference& difference : differences) {
            PrintResult("expect: " + DescribeDifference(difference));
        }
        if (!differences.empty()) {
            PrintResult("expect: the config's devices are not those of " + request.expectPath + "; nothing was run");
            return tools::kExitFailure;
        }
    }
    // A limit that was asked for is checked against the current descriptors and refused as a usage
    // error, whereas the default of 0 is worked out later by SchedulingFor().
    if (request.maxInFlight > 0) {
        const auto refusal = scheduling::InFlightRefusal(request.maxInFlight, scheduling::CurrentDescriptorBudget());
        if (refusal) {
            throw tools::Error(tools::kExitUsage,
                               "--max-in-flight " + std::to_string(request.maxInFlight) + " is too many: " + *refusal);
        }
    }

    // The subscribers refer to view and tally, so both are declared before the event log and
    // outlive it.
    LineView view;
    DeviceTally tally;
    RunEventLog outputs;
    // The live view replaces the lines on a terminal; it takes the terminal over once the plugin loaded.
    std::unique_ptr<live::LiveView> liveView;
    const auto showLines = [&view](const RunEvent& e) { std::visit(view, e); };
    // Looks at liveView anew for each event, because the view is opened only later; until then
    // events pass without effect.
    const auto showLive = [&liveView](const RunEvent& e) {
        if (liveView) {
            std::visit(*liveView, e);
        }
    };
    if (request.live) {
        outputs.subscribe(showLive);
    } else {
        outputs.subscribe(showLines);
    }
    outputs.subscribe([&tally](const RunEvent& e) { std::visit(tally, e); });
    // The devices are created from this plugin. It is declared outside the block that holds the
    // session, so it is destroyed after them.
    const auto plugin = std::make_unique<Plugin>(pluginPath);

    // The database first: opening it checks an existing one, and a journal is emptied when it opens.
    std::unique_ptr<JournalWriter> journal;
    // Declared before the writer, which works on this store, so that the writer is destroyed
    // first.
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<HistoryWriter> historyWriter;
    try {
        if (!request.historyPath.empty()) {
            history = std::make_unique<HistoryStore>(request.historyPath, HistoryStore::Mode::ReadWrite);
            historyWriter = std::make_unique<HistoryWriter>(*history);
            outputs.subscribe([&writer = *historyWriter](const RunEvent& e) { std::visit(writer, e); });
        }
        if (!request.journalPath.empty()) {
            journal = std::make_unique<JournalWriter>(request.journalPath);
            outputs.subscribe([&journal = *journal](const RunEvent& e) { std::visit(journal, e); });
        }
    } catch (const std::exception& e) {
        // An output that cannot be opened is something asked for that will not happen.
        throw tools::Error(tools::kExitFailure, e.what());
    }

    if (expect) {
        outputs.subscribe([&expect = *expect](const RunEvent& e) { std::visit(expect, e); });
    }

    // The plugin finds its ini/ files relative to the working directory.
    const WorkingDirectory inWorkdir(workdir);
    // The emulated host is shared by the whole process, so it is reset before this run subscribes
    // to its journal.
    hostemu::host().reset();
    hostemu::host().journal.setKeepRecords(false);
    if (request.live) {
        liveView = live::LiveView::Open(config);
        // When no live view could be opened, the plain lines take over; showLive stays subscribed
        // but does nothing.
        if (!liveView) {
            outputs.subscribe(showLines);
        }
    }

    PrintLine("devhost: plugin " + plugin->path() + " (build id " + plugin->buildId() + ")");
    PrintLine("devhost: workdir " + workdir + " (the plugin reads ini/ here)");
    const scheduling::SchedulerOptions scheduling = SchedulingFor(request);
    PrintLine(
        "devhost: " + std::to_string(config.devices.size()) + " device(s), RefreshStatus every " +
        Seconds(config.periodSeconds) + ", at most " + std::to_string(scheduling.maxInFlight) + " poll(s) in flight" +
        (request.rounds > 0 ? ", " + std::to_string(request.rounds) + " round(s) each" : "") +
        (request.durationSeconds > 0 ? ", for " + Seconds(request.durationSeconds) : "") +
        (journal ? "; journal " + request.journalPath : "") + (history ? "; history " + request.historyPath : ""));
    if (request.readStdin) {
        PrintLine("devhost: type \"help\" for control requests; Ctrl-C stops");
    }

    bool complete = false;
    RunSummary summary;
    // The empty text stands for no failure, which is also the answer when no journal was asked
    // for.
    const auto outputFailure = [&journal] { return journal ? journal->failure() : std::string(); };
    {
        // Declared before the session and so destroyed after it: host calls made while the devices
        // are taken down still reach the outputs.
        HostCallSubscription subscription(outputs);
        const auto sessionOwner =
            std::make_unique<Session>(request, *plugin, outputs, history.get(), tally, outputFailure, scheduling);
        Session& session = *sessionOwner;
        session.createDevices();
        // Registered before the start, so that no device can finish its recorded polls unnoticed.
        if (expect) {
            expect->onDeviceDone([&session](unsigned int dataId) { session.endDevice(dataId); });
        }
        session.start();
        // Its callback uses the session, so it is declared after it and destroyed first.
        std::unique_ptr<StdinReader> input;
        if (request.readStdin) {
            input = std::make_unique<StdinReader>([&session](const std::string& line) { session.handleLine(line); },
                                                  [](const std::string& why) { PrintError("stdin: " + why); });
        }
        const std::string reason = session.waitForEnd();
        // Input ends before the runners are stopped, so that no further line posts a request while
        // they drain.
        if (input) {
            input->stop();
        }
        session.stop();
        FlushConsole();
        if (liveView) {
            liveView->close();
        }
        // The writers are closed after session.stop(), when no worker publishes any more, and
        // before the failure and loss counts are read below.
        if (historyWriter) {
            historyWriter->finish();
        }
        if (journal) {
            journal->close();
        }
        complete = session.summary(reason, summary);
        // A run that differs from its recording fails even if each of the devices ran to its end.
        if (expect && !expect->report()) {
            complete = false;
        }
    }
    // Asked again after close(), since writing may have failed after waitForEnd() last looked.
    if (journal && !journal->failure().empty()) {
        PrintResult("  " + journal->failure());
        complete = false;
    }
    if (historyWriter) {
        std::string line =
            "  history " + request.historyPath + ": " + std::to_string(historyWriter->stored()) + " record(s) stored";
        if (historyWriter->lost() > 0) {
            line += ", " + std::to_string(historyWriter->lost()) + " lost (" + historyWriter->lastLoss() + ")";
            complete = false;
        }
        PrintResult(line);
    }
    if (!request.summaryJsonPath.empty()) {
        // The run is over by now, so a summary file that cannot be written is reported and fails
        // the exit status instead of throwing.
        try {
            WriteSummaryJson(request.summaryJsonPath, summary);
        } catch (const std::exception& e) {
            PrintResult("  summary JSON " + request.summaryJsonPath + ": cannot be written: " + e.what());
            complete = false;
        }
    }
    if (StdoutLost()) {
        PrintError("devhost: standard output was closed; the summary above went to standard error");
        complete = false;
    }
    return complete ? tools::kExitOk : tools::kExitFailure;
}

}  // namespace devhost
