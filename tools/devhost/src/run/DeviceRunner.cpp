#include "run/DeviceRunner.h"

#include <chrono>
#include <exception>

#include "hostemu/EmulatedHost.h"
#include "plugin/ModbusTrace.h"

namespace devhost {
namespace {

// After a control 320 the plugin keeps its busy state until its last round is this old; it counts
// whole seconds of local time.
inline constexpr std::int64_t kHoldEndsAfterMs = 61000;

}  // namespace

DeviceRunner::DeviceRunner(std::unique_ptr<SMDSocketDevice> device, const DeviceConfig& config, unsigned int index,
                           std::weak_ptr<SMDController> controller, Options options, const RunEventLog& events,
                           scheduling::Scheduler& scheduler)
    : device_(std::move(device)),
      config_(config),
      index_(index),
      controller_(std::move(controller)),
      options_(std::move(options)),
      events_(events),
      scheduler_(scheduler)
{
    // The host fills a device's identity and address before it calls Init.
    device_->dataId_ = config_.dataId;
    device_->deviceIp_ = config_.ip;
    device_->devicePort_ = config_.port;
    device_->socketId_ = config_.socketId;
    slot_ = scheduler_.addDevice([this] { poll(); }, options_.startOffset);
}

void DeviceRunner::noteHostCall(const hostemu::JournalEntry& entry)
{
    if (!std::holds_alternative<hostemu::ev::SendSP>(entry.event)) {
        return;
    }
    lastRoundMs_ = entry.timeMs;
    if (polling_) {
        publishedInPoll_ = true;
    }
}

// The device polls no more and takes no new requests; those already queued still run.
void DeviceRunner::requestStop()
{
    scheduler_.retire(slot_);
    running_ = false;
}

void DeviceRunner::join()
{
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait(lock, [this] { return queued_ == 0; });
}

scheduling::PostResult DeviceRunner::enqueue(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++queued_;
    }
    const scheduling::PostResult result = scheduler_.post(slot_, [this, work = std::move(work)] {
        if (initialised()) {
            work();
        }
        finishQueued();
    });
    if (result != scheduling::PostResult::accepted) {
        finishQueued();
    }
    return result;
}

void DeviceRunner::finishQueued()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --queued_;
    if (queued_ == 0) {
        drained_.notify_all();
    }
}

DeviceRunner::Posted DeviceRunner::post(Task task)
{
    if (!running_) {
        return Posted::Closed;
    }
    {
        // Once full, the queue takes requests again only when half of it has run, so that a flood is
        // refused in bursts rather than one request in, one out.
        std::lock_guard<std::mutex> lock(mutex_);
        if (refusing_ && queued_ > kQueueCapacity / 2) {
            return Posted::QueueFull;
        }
        refusing_ = false;
    }
    switch (enqueue([this, task = std::move(task)]() mutable { runTask(task); })) {
    case scheduling::PostResult::accepted:
        return Posted::Queued;
    case scheduling::PostResult::queueFull: {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
        return Posted::QueueFull;
    }
    case scheduling::PostResult::closed:
        break;
    }
    return Posted::Closed;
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
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = operation + " failed: " + message;
    }
    // Requests still queued are skipped, and the device is neither polled nor given new ones.
    dropped_ = true;
    running_ = false;
    scheduler_.retire(slot_);
    events_.publish(event::Error{config_.dataId, operation, message});
    return false;
}

bool DeviceRunner::initialised()
{
    if (!initialiseDone_) {
        initialiseDone_ = true;
        initialise();
    }
    return !dropped_;
}

void DeviceRunner::initialise()
{
    int initResult = 0;
    int initSettingResult = 0;
    SMDSocketDevice& device = *device_;
    if (!guarded("Init", [&] { initResult = device.Init(controller_, index_, config_.settings); }) ||
        !guarded("InitSetting", [&] { initSettingResult = device.InitSetting(config_.settings); })) {
        return;
    }
    events_.publish(event::Start{config_, initResult, initSettingResult});
    if (options_.resumeRecord) {
        const std::vector<std::uint8_t>& bytes = *options_.resumeRecord;
        int result = 0;
        const auto load = [&] { result = device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size())); };
        if (!guarded("LoadFromCache", load)) {
            return;
        }
        events_.publish(event::Cache{config_.dataId, "the history database", bytes.size(), result});
    }
}

void DeviceRunner::poll()
{
    if (!initialised()) {
        return;
    }
    PollOutcome outcome;
    outcome.dataId = config_.dataId;
    outcome.startMs = hostemu::NowUnixMs();
    const auto begin = std::chrono::steady_clock::now();
    publishedInPoll_ = false;
    polling_ = true;
    ModbusTrace trace;
    bool ok = false;
    {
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
    if (lastRoundMs_ != 0) {
        // The device's clock counts whole seconds, so the hold ends within the second after.
        context.holdEndsMs = lastRoundMs_ / 1000 * 1000 + kHoldEndsAfterMs;
    }
    context.nowMs = hostemu::NowUnixMs();
    context.pollStateAfter = device_->pollState_;
    Classify(trace, context, outcome);
    if (outcome.published) {
        holdRequested_ = false;
    }
    ++polls_;
    if (outcome.published) {
        ++published_;
    }
    if (!ok) {
        return;
    }
    events_.publish(event::Poll{outcome});
    if (options_.rounds > 0 && published_ >= options_.rounds) {
        finishRounds();
    }
}

// The device polls no more; the requests queued by now still run, then it reports its end.
void DeviceRunner::finishRounds()
{
    const auto end = [this] {
        events_.publish(event::Stop{config_.dataId, published_});
        running_ = false;
    };
    // Posted with the queue still open, so that it comes after every request already waiting.
    const bool queued = enqueue(end) == scheduling::PostResult::accepted;
    scheduler_.retire(slot_);
    if (!queued) {
        end();
    }
}

void DeviceRunner::runTask(Task& task)
{
    if (guarded(task.operation, [&] { task.run(*device_); }) && task.controlCode == 320) {
        holdRequested_ = true;
    }
}

}  // namespace devhost
