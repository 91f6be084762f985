#include "run/scheduling/Scheduler.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "run/scheduling/DescriptorBudget.h"

namespace devhost::scheduling {
namespace {

constexpr std::chrono::hours kLongestPeriod{24};

// Work must not throw: an exception escaping it ends the process here, by name, not in a worker's depths.
void RunWork(const Scheduler::Work& work) noexcept
{
    work();
}

void CheckOptions(const SchedulerOptions& options)
{
    if (options.maxInFlight == 0) {
        throw SchedulerError("at least one poll must be allowed in flight");
    }
    if (options.withinDescriptorBudget) {
        if (const auto refusal = InFlightRefusal(options.maxInFlight, CurrentDescriptorBudget())) {
            throw SchedulerError(*refusal);
        }
    }
    if (options.period <= std::chrono::nanoseconds::zero() || options.period > kLongestPeriod) {
        throw SchedulerError("the period must be more than 0 and at most one day");
    }
    if (options.maxQueuedPerDevice == 0) {
        throw SchedulerError("each device must be able to queue at least one request");
    }
    const auto stackMin = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (options.stackBytes < stackMin) {
        throw SchedulerError("a worker's stack must be at least " + std::to_string(stackMin) + " bytes");
    }
    if (options.idleWorkerTimeout <= std::chrono::nanoseconds::zero()) {
        throw SchedulerError("the idle time after which a worker ends must be more than 0");
    }
}

std::chrono::nanoseconds StandbySlack(std::chrono::nanoseconds period)
{
    return std::min<std::chrono::nanoseconds>(kLongestStandbySlack, period / 10);
}

}  // namespace

struct Scheduler::Device {
    enum class State { Waiting, Ready, Busy };

    Work poll;
    std::chrono::nanoseconds startOffset{};
    Clock::time_point nextPoll{};
    std::deque<Work> tasks;
    State state = State::Waiting;
    unsigned long long generation = 0;  // tells a current timeline entry from one left behind
    bool retired = false;
};

Scheduler::Scheduler(SchedulerOptions options) : options_(options), standbySlack_(StandbySlack(options.period))
{
    CheckOptions(options_);
    if (const int error = ::pthread_attr_init(&workerAttributes_); error != 0) {
        throw SchedulerError(std::string("cannot make thread attributes: ") + std::strerror(error));
    }
    if (const int error = ::pthread_attr_setstacksize(&workerAttributes_, options_.stackBytes); error != 0) {
        ::pthread_attr_destroy(&workerAttributes_);
        throw SchedulerError("cannot give workers a stack of " + std::to_string(options_.stackBytes) +
                             " bytes: " + std::strerror(error));
    }
}

Scheduler::~Scheduler()
{
    stop();
    ::pthread_attr_destroy(&workerAttributes_);
}

std::size_t Scheduler::addDevice(Work poll, std::chrono::nanoseconds startOffset)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto device = std::make_unique<Device>();
    device->poll = std::move(poll);
    device->startOffset = startOffset;
    const std::size_t index = devices_.size();
    devices_.push_back(std::move(device));
    if (started_ && !stopping_) {
        devices_[index]->nextPoll = Clock::now() + startOffset;
        schedule(index, *devices_[index], lock);
        watchTimeline(lock);
    }
    return index;
}

void Scheduler::start()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (started_ || stopping_) {
        return;
    }
    started_ = true;
    startedAt_ = Clock::now();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        devices_[i]->nextPoll = startedAt_ + devices_[i]->startOffset;
        schedule(i, *devices_[i], lock);
    }
    // Later workers start when a worker leaves or a device is added; the first must start here, or no device
    // is ever polled. Workers already started for tasks posted before the start watch the timeline as well.
    if (timeline_.empty() || arriving_ > 0) {
        return;
    }
    if (const int error = startWorker(lock); error != 0) {
        throw SchedulerError(std::string("cannot start the scheduler's first worker: ") + std::strerror(error));
    }
}

PostResult Scheduler::post(std::size_t index, Work task)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Device& device = *devices_.at(index);
    if (stopping_ || device.retired) {
        return PostResult::Closed;
    }
    if (device.tasks.size() >= options_.maxQueuedPerDevice) {
        return PostResult::QueueFull;
    }
    device.tasks.push_back(std::move(task));
    if (started_ && device.state == Device::State::Waiting) {
        makeReady(index, lock);
    }
    return PostResult::Accepted;
}

void Scheduler::retire(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.at(index)->retired = true;
}

std::size_t Scheduler::stop()
{
    std::lock_guard<std::mutex> serialised(stopMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) {
        return 0;
    }
    stopping_ = true;
    for (IdleWorker* idle : idle_) {
        idle->wake.notify_one();
    }
    for (IdleWorker* turn : {leader_, standby_}) {
        if (turn != nullptr) {
            turn->wake.notify_one();
        }
    }
    workersGone_.wait(lock, [this] { return workers_ == 0; });
    std::vector<pthread_t> finished;
    finished.swap(finished_);
    lock.unlock();
    for (pthread_t worker : finished) {
        ::pthread_join(worker, nullptr);
    }
    lock.lock();
    std::size_t dropped = 0;
    for (auto& device : devices_) {
        dropped += device->tasks.size();
        device->tasks.clear();
    }
    stopped_ = true;
    return dropped;
}

Scheduler::Stats Scheduler::stats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Stats stats;
    stats.workers = workers_;
    stats.peakWorkers = peakWorkers_;
    stats.busy = busy_;
    // Due polls wait on the timeline until a worker takes them.
    stats.ready = ready_.size();
    const Clock::time_point now = Clock::now();
    for (auto due = timeline_.begin(); due != timeline_.end() && due->at <= now; ++due) {
        stats.ready += isCurrent(*due);
    }
    stats.workerStartFailures = workerStartFailures_;
    stats.stopping = stopping_;
    return stats;
}

void* Scheduler::WorkerEntry(void* self)
{
    static_cast<Scheduler*>(self)->workerMain();
    return nullptr;
}

void Scheduler::workerMain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    --arriving_;
    bool standby = false;  // whether this worker last waited as the standby
    while (!stopping_) {
        dropStaleEntries();
        // The standby leaves a due poll to the leader until it is late by the slack.
        const Clock::time_point dueBy = standby ? Clock::now() - standbySlack_ : Clock::now();
        std::size_t index = 0;
        if (!ready_.empty()) {
            index = ready_.front();
            ready_.pop_front();
        } else if (!timeline_.empty() && timeline_.begin()->at <= dueBy) {
            index = timeline_.begin()->device;
            timeline_.erase(timeline_.begin());
        } else {
            if (!waitForWork(standby, lock)) {
                break;
            }
            continue;
        }
        standby = false;
        watchTimeline(lock);
        Device& device = *devices_[index];
        device.state = Device::State::Busy;
        ++busy_;
        serve(device, lock);
        --busy_;
        schedule(index, device, lock);
    }
    --workers_;
    finished_.push_back(::pthread_self());
    workersGone_.notify_all();
}

bool Scheduler::waitForWork(bool& standby, std::unique_lock<std::mutex>& lock)
{
    IdleWorker self;
    const bool watching = !timeline_.empty();
    if (watching && standby_ == nullptr && (standby || leader_ != nullptr)) {
        standby_ = &self;
        standbyUntil_ = standbyDeadline();
        watchTimeline(lock);
        // Never ending while it stands by, but looking again after the idle time in case the timeline emptied.
        self.wake.wait_until(lock, std::min(standbyUntil_, Clock::now() + options_.idleWorkerTimeout));
        standby = true;
    } else if (watching && leader_ == nullptr) {
        leader_ = &self;
        leaderUntil_ = timeline_.begin()->at;
        watchTimeline(lock);
        // Looking again after the idle time, so that a retired device's entry does not keep it.
        self.wake.wait_until(lock, std::min(leaderUntil_, Clock::now() + options_.idleWorkerTimeout));
        standby = false;
    } else {
        idle_.push_back(&self);
        watchTimeline(lock);
        const bool woken =
            self.wake.wait_for(lock, options_.idleWorkerTimeout, [&] { return stopping_ || self.claimed; });
        if (!self.claimed) {
            idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        }
        standby = false;
        if (!woken) {
            return false;
        }
    }
    if (leader_ == &self) {
        leader_ = nullptr;
    }
    if (standby_ == &self) {
        standby_ = nullptr;
    }
    if (self.claimed) {
        --arriving_;
    }
    return true;
}

void Scheduler::serve(Device& device, std::unique_lock<std::mutex>& lock)
{
    // Only the tasks queued by now, so that a steady stream of them cannot hold the poll off for ever.
    for (std::size_t queued = device.tasks.size(); queued > 0 && !device.tasks.empty() && !stopping_; --queued) {
        Work task = std::move(device.tasks.front());
        device.tasks.pop_front();
        lock.unlock();
        RunWork(task);
        lock.lock();
    }
    if (stopping_ || device.retired || Clock::now() < device.nextPoll) {
        return;
    }
    lock.unlock();
    RunWork(device.poll);
    const Clock::time_point ended = Clock::now();
    lock.lock();
    // Due a period after it was last due, but never before the last poll ended: an overrun is not caught up.
    device.nextPoll = std::max(device.nextPoll + options_.period, ended);
}

// Puts a device that no worker holds back where it belongs: ready when tasks wait, else on the timeline.
void Scheduler::schedule(std::size_t index, Device& device, std::unique_lock<std::mutex>& lock)
{
    ++device.generation;
    device.state = Device::State::Waiting;
    if (stopping_) {
        return;
    }
    if (!device.tasks.empty()) {
        makeReady(index, lock);
        return;
    }
    if (device.retired) {
        return;
    }
    // Whoever put it back wakes a leader or standby that must see it: see watchTimeline().
    timeline_.insert(Due{device.nextPoll, index, device.generation});
}

void Scheduler::watchTimeline(std::unique_lock<std::mutex>& lock)
{
    dropStaleEntries();
    if (stopping_ || timeline_.empty()) {
        return;
    }
    if (leader_ != nullptr && timeline_.begin()->at < leaderUntil_) {
        leader_->wake.notify_one();
    }
    if (standby_ != nullptr && standbyDeadline() < standbyUntil_) {
        standby_->wake.notify_one();
    }
    if (leader_ != nullptr || standby_ != nullptr || arriving_ > 0) {
        return;
    }
    if (!idle_.empty()) {
        IdleWorker* follower = idle_.back();
        idle_.pop_back();
        claim(follower);
    } else if (workers_ < options_.maxInFlight) {
        startWorker(lock);
    }
}

// Entries of devices polled since, made ready or retired are left on the timeline; they go once on top.
void Scheduler::dropStaleEntries()
{
    while (!timeline_.empty() && !isCurrent(*timeline_.begin())) {
        timeline_.erase(timeline_.begin());
    }
}

bool Scheduler::isCurrent(const Due& due) const
{
    const Device& device = *devices_[due.device];
    return due.generation == device.generation && device.state == Device::State::Waiting && !device.retired;
}

// The standby covers the earliest poll that no waiting leader will take.
Scheduler::Clock::time_point Scheduler::standbyDeadline() const
{
    auto covered = timeline_.begin();
    if (leader_ != nullptr && covered != timeline_.end()) {
        ++covered;
    }
    return covered == timeline_.end() ? Clock::time_point::max() : covered->at + standbySlack_;
}

void Scheduler::makeReady(std::size_t index, std::unique_lock<std::mutex>& lock)
{
    devices_[index]->state = Device::State::Ready;
    ready_.push_back(index);
    // The worker idle for the shortest time takes it, so that workers a burst left over stay idle and end.
    // Then the standby, whose turn the leader's next departure fills again; the leader last, as its turn
    // stays empty until a worker is back.
    if (!idle_.empty()) {
        IdleWorker* follower = idle_.back();
        idle_.pop_back();
        claim(follower);
        return;
    }
    if (standby_ != nullptr) {
        claim(standby_);
        return;
    }
    if (workers_ < options_.maxInFlight && startWorker(lock) == 0) {
        return;
    }
    if (leader_ != nullptr) {
        claim(leader_);
    }
}

// Takes an idle worker off its turn (and clears the turn) and wakes it to look for work.
void Scheduler::claim(IdleWorker*& turn)
{
    IdleWorker* worker = std::exchange(turn, nullptr);
    worker->claimed = true;
    ++arriving_;
    worker->wake.notify_one();
}

int Scheduler::startWorker(std::unique_lock<std::mutex>& lock)
{
    joinFinished(lock);
    pthread_t worker{};
    if (const int error = ::pthread_create(&worker, &workerAttributes_, &Scheduler::WorkerEntry, this); error != 0) {
        // The workers there serve the device later; the next device made ready or due tries again.
        ++workerStartFailures_;
        return error;
    }
    ++workers_;
    ++arriving_;
    peakWorkers_ = std::max(peakWorkers_, workers_);
    return 0;
}

// Workers that ended on their own have released the lock for good, so joining them here cannot deadlock.
void Scheduler::joinFinished(std::unique_lock<std::mutex>&)
{
    for (pthread_t worker : finished_) {
        ::pthread_join(worker, nullptr);
    }
    finished_.clear();
}

}  // namespace devhost::scheduling
