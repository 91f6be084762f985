/*
 * Runs one device's life as work on a shared scheduler: start-up with its first work, then polls
 * with queued requests between them, until its rounds are done, a stop is requested or a call
 * throws. Polls and requests both pass through initialised(), so whichever comes first starts the
 * device. mutex_ guards queued_, refusing_ and failure_, while the flags and counters that other
 * threads read are atomics.
 */
#include "run/DeviceRunner.h"

#include "plugin/DevicePoll.h"
#include "plugin/DeviceStart.h"

namespace devhost {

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
    // The callback captures `this`, so the runner must stay alive until the scheduler has stopped.
    slot_ = scheduler_.addDevice([this] { poll(); }, options_.startOffset);
}

void DeviceRunner::noteHostCall(const hostemu::JournalEntry& entry)
{
    if (!std::holds_alternative<hostemu::ev::SendSP>(entry.event)) {
        return;
    }
    lastRoundMs_ = entry.timeMs;
    watch_.noteSendSP();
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
        // Counted before posting, because a worker may finish the work before post() returns, and
        // finishQueued() would then count down from zero.
        std::lock_guard<std::mutex> lock(mutex_);
        ++queued_;
    }
    const scheduling::PostResult result = scheduler_.post(slot_, [this, work = std::move(work)] {
        // Work of a dropped device is skipped yet still counted down, or join() would wait
        // forever.
        if (initialised()) {
            work();
        }
        finishQueued();
    });
    if (result != scheduling::PostResult::Accepted) {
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
        // With a capacity of 256, requests are refused after an overflow while 129 or more are
        // queued, and taken again at 128.
        if (refusing_ && queued_ > kQueueCapacity / 2) {
            return Posted::QueueFull;
        }
        refusing_ = false;
    }
    switch (enqueue([this, task = std::move(task)]() mutable { runTask(task); })) {
    case scheduling::PostResult::Accepted:
        return Posted::Queued;
    case scheduling::PostResult::QueueFull: {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
        return Posted::QueueFull;
    }
    case scheduling::PostResult::Closed:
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
    const std::optional<OperationFailure> failure = Guarded(operation, call);
    if (failure) {
        drop(*failure);
    }
    return !failure;
}

void DeviceRunner::drop(const OperationFailure& failure)
{
    {
        // The text is stored before running_ turns false, so a thread that sees the device stopped
        // finds the reason in stats().
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure.text();
    }
    // Requests still queued are skipped, and the device is neither polled nor given new ones.
    dropped_ = true;
    running_ = false;
    scheduler_.retire(slot_);
    events_.publish(event::Error{config_.dataId, failure.operation, failure.message});
}

bool DeviceRunner::initialised()
{
    // Set before the attempt, so that a failed start is not repeated; later work finds dropped_
    // set.
    if (!initialiseDone_) {
        initialiseDone_ = true;
        initialise();
    }
    return !dropped_;
}

void DeviceRunner::initialise()
{
    SMDSocketDevice& device = *device_;
    const StartedDevice started = StartDevice(device, controller_, index_, config_);
    if (started.failure) {
        drop(*started.failure);
        return;
    }
    events_.publish(event::Start{config_, started.initResult, started.initSettingResult, device.DeviceType()});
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
    HoldState hold;
    hold.requested = holdRequested_;
    // Zero means that no SendSP has been noted yet, so there is no round to compute a hold's end
    // from.
    if (lastRoundMs_ != 0) {
        hold.endsMs = HoldEndsMs(lastRoundMs_);
    }
    events_.publish(event::PollStart{config_.dataId});
    const PollAttempt attempt = PollDevice(*device_, config_, watch_, hold);
    if (attempt.failure) {
        drop(*attempt.failure);
    }
    const PollOutcome& outcome = attempt.outcome;
    if (outcome.published) {
        holdRequested_ = false;
    }
    // An attempt that threw is still counted, and so is its publication if it made one, but it
    // gives no Poll event and cannot finish the rounds.
    ++polls_;
    if (outcome.published) {
        ++published_;
    }
    if (attempt.failure) {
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
    const bool queued = enqueue(end) == scheduling::PostResult::Accepted;
    scheduler_.retire(slot_);
    // If the scheduler does not accept the final step, the end is reported at once from this poll.
    if (!queued) {
        end();
    }
}

void DeviceRunner::runTask(Task& task)
{
    // A control that threw sets no hold request; one that ran keeps it set until a poll publishes.
    if (guarded(task.operation, [&] { task.run(*device_); }) && task.controlCode == 320) {
        holdRequested_ = true;
    }
}

}  // namespace devhost
