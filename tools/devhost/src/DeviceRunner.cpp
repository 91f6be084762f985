/*
 * Runs one emulated device on a thread of its own: initialises it, polls it at a fixed period and
 * runs posted tasks between polls. Every call into the plugin goes through guarded, and the first
 * one that throws ends the loop and closes the queue. Other threads reach the loop through post
 * and requestStop, which share the mutex and the condition variable with it. Whether a poll
 * published is learned from the host's journal, through a subscription that lasts from the
 * constructor to the destructor.
 */
#include "DeviceRunner.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "hostemu/EmulatedHost.h"
#include "LibmodbusTap.h"

namespace devhost {
namespace {

// After a control 320 the plugin keeps its busy state until its last round is this old; it counts
// whole seconds of local time.
inline constexpr std::int64_t kHoldEndsAfterMs = 61000;

}  // namespace

DeviceRunner::DeviceRunner(std::unique_ptr<SMDSocketDevice> device, const DeviceConfig& config, unsigned int index,
                           std::weak_ptr<SMDController> controller, Options options, const RunEventLog& events)
    : device_(std::move(device)),
      config_(config),
      index_(index),
      controller_(std::move(controller)),
      options_(std::move(options)),
      events_(events)
{
    // The host fills a device's identity and address before it calls Init.
    device_->dataId_ = config_.dataId;
    device_->deviceIp_ = config_.ip;
    device_->devicePort_ = config_.port;
    device_->socketId_ = config_.socketId;
    subscription_ = hostemu::host().journal.subscribe(
        [this](const hostemu::JournalEntry& entry) { notePublication(entry); });
}

// The thread is joined before the subscription goes, so a last poll still has its publications
// noted. The unsubscribe is needed because the callback holds this.
DeviceRunner::~DeviceRunner()
{
    requestStop();
    join();
    hostemu::host().journal.unsubscribe(subscription_);
}

// Only a SendSP entry under this device's dataId counts as a round. One that arrives outside a
// poll, from a task for example, still moves lastRoundMs_ but is not credited to a poll.
void DeviceRunner::notePublication(const hostemu::JournalEntry& entry)
{
    if (entry.dataId != config_.dataId || !std::holds_alternative<hostemu::ev::SendSP>(entry.event)) {
        return;
    }
    lastRoundMs_ = entry.timeMs;
    if (polling_) {
        publishedInPoll_ = true;
    }
}

void DeviceRunner::start()
{
    // Set before the thread exists, so that a thread that fails at once cannot have its false
    // overwritten by this true.
    running_ = true;
    thread_ = std::thread(&DeviceRunner::threadMain, this);
}

void DeviceRunner::requestStop()
{
    {
        // The flag changes under the mutex so that the loop cannot check it, miss the change and
        // then go to sleep without the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void DeviceRunner::join()
{
    // Makes a second join, or one without a start, do nothing; the destructor relies on this.
    if (thread_.joinable()) {
        thread_.join();
    }
}

DeviceRunner::Posted DeviceRunner::post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Closed is final, as nothing here opens the queue again, while QueueFull can pass once
        // the loop has taken the waiting tasks.
        if (!accepting_) {
            return Posted::Closed;
        }
        if (tasks_.size() >= kQueueCapacity) {
            return Posted::QueueFull;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
    return Posted::Queued;
}

DeviceRunner::Stats DeviceRunner::stats() const
{
    Stats stats;
    stats.polls = polls_;
    stats.published = published_;
    std::lock_guard<std::mutex> lock(mutex_);
    stats.failure = failure_;
    return stats;
}

bool DeviceRunner::guarded(const std::string& operation, const std::function<void()>& call)
{
    std::string message;
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "an exception that is not a std::exception";
    }
    {
        // Closing and emptying the queue in one locked step leaves no task waiting for a loop that
        // is about to end; later posts get Closed.
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = operation + " failed: " + message;
        accepting_ = false;
        tasks_.clear();
    }
    // Published after the lock is released, because a listener that called stats or post under it
    // would deadlock.
    events_.publish(event::Error{config_.dataId, operation, message});
    return false;
}

bool DeviceRunner::initialise()
{
    int initResult = 0;
    int initSettingResult = 0;
    SMDSocketDevice& device = *device_;
    // The order matters: InitSetting runs only if Init did not throw, and a saved record is loaded
    // only after both. Their result codes are reported but do not stop the run; only an exception
    // does.
    if (!guarded("Init", [&] { initResult = device.Init(controller_, index_, config_.settings); }) ||
        !guarded("InitSetting", [&] { initSettingResult = device.InitSetting(config_.settings); })) {
        return false;
    }
    events_.publish(event::Start{config_, initResult, initSettingResult});
    if (options_.resumeRecord) {
        const std::vector<std::uint8_t>& bytes = *options_.resumeRecord;
        int result = 0;
        const auto load = [&] { result = device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size())); };
        if (!guarded("LoadFromCache", load)) {
            return false;
        }
        events_.publish(event::Cache{config_.dataId, "the history database", bytes.size(), result});
    }
    return true;
}

bool DeviceRunner::poll()
{
    PollOutcome outcome;
    outcome.dataId = config_.dataId;
    outcome.startMs = hostemu::NowUnixMs();
    const auto begin = std::chrono::steady_clock::now();
    // Cleared before polling_ is raised, so that a publication from an earlier poll is not counted
    // for this one.
    publishedInPoll_ = false;
    polling_ = true;
    ModbusTrace trace;
    bool ok = false;
    {
        // The inner block ends the watch before Classify reads the trace.
        ModbusTraceScope watch(trace);
        ok = guarded("RefreshStatus", [&] { outcome.result = device_->RefreshStatus(); });
    }
    polling_ = false;
    outcome.published = publishedInPoll_;
    const auto took = std::chrono::steady_clock::now() - begin;
    outcome.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    outcome.exactMs = std::chrono::duration<double, std::milli>(took).count();
    PollContext context;
    context.ip = config_.ip;
    context.holdRequested = holdRequested_;
    // Zero means that no round has been published yet, so no end of a hold can be given. With a
    // last round at 12345 ms the hold ends at 12000 + 61000 = 73000 ms.
    if (lastRoundMs_ != 0) {
        // The device's clock counts whole seconds, so the hold ends within the second after.
        context.holdEndsMs = lastRoundMs_ / 1000 * 1000 + kHoldEndsAfterMs;
    }
    context.nowMs = hostemu::NowUnixMs();
    context.pollStateAfter = device_->pollState_;
    Classify(trace, context, outcome);
    // Cleared only after Classify has seen the request: the published round ends the hold, while
    // an unpublished poll leaves it standing for the next one.
    if (outcome.published) {
        holdRequested_ = false;
    }
    ++polls_;
    if (outcome.published) {
        ++published_;
    }
    // A poll that threw is still counted above, but guarded has already reported it as an Error,
    // so no Poll event follows.
    if (ok) {
        events_.publish(event::Poll{outcome});
    }
    return ok;
}

bool DeviceRunner::runTasks(std::deque<Task>& tasks)
{
    for (Task& task : tasks) {
        if (!guarded(task.operation, [&] { task.run(*device_); })) {
            return false;
        }
        // Noted only once the control has run without throwing, so a failed one never marks a
        // hold.
        if (task.controlCode == 320) {
            holdRequested_ = true;
        }
    }
    tasks.clear();
    return true;
}

// Runs tasks until the queue is found empty, and closes it under the same lock as that check. A
// task posted meanwhile is therefore either taken by the next pass or refused as Closed, not
// accepted and forgotten. If a task throws, guarded has already closed the queue.
void DeviceRunner::closeQueue()
{
    for (;;) {
        std::deque<Task> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) {
                accepting_ = false;
                return;
            }
            // The tasks are swapped out and run without the lock, so a task may itself post
            // another.
            tasks.swap(tasks_);
        }
        if (!runTasks(tasks)) {
            return;
        }
    }
}

void DeviceRunner::threadMain()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.periodSeconds));
    if (!initialise()) {
        running_ = false;
        return;
    }
    // The first poll is due at once, not after one period.
    auto nextPoll = Clock::now();
    for (;;) {
        std::deque<Task> tasks;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, nextPoll, [this] { return stopRequested_ || !tasks_.empty(); });
            tasks.swap(tasks_);
            stopping = stopRequested_;
        }
        if (!runTasks(tasks)) {
            break;
        }
        if (stopping) {
            closeQueue();
            break;
        }
        // The wait ended early for a task. The loop goes back to waiting for the same nextPoll, so
        // tasks do not shift the polls.
        if (Clock::now() < nextPoll) {
            continue;
        }
        if (!poll()) {
            break;
        }
        // Counts published rounds, not polls, so polls that publish nothing prolong the run. Zero
        // or less sets no limit.
        if (options_.rounds > 0 && published_ >= options_.rounds) {
            closeQueue();
            events_.publish(event::Stop{config_.dataId, published_});
            break;
        }
        // Polls keep their rhythm; one that overran its period is followed by the next right away.
        nextPoll += period;
        // With a period of 500 ms, a poll due at 1000 that ends at 1700 is followed by one at
        // 1700, not 1500, so missed polls do not pile up into a burst.
        nextPoll = std::max(nextPoll, Clock::now());
    }
    running_ = false;
}

}  // namespace devhost
