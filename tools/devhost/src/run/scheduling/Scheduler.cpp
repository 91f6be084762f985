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

Scheduler::Scheduler(SchedulerOptions options) : options_(options)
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
    }
    return index;
}

void Scheduler::start()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (started_ || stopping_) {
        return;
    }
    if (const int error = ::pthread_create(&clock_, &workerAttributes_, &Scheduler::ClockEntry, this); error != 0) {
        throw SchedulerError(std::string("cannot start the scheduler's clock thread: ") + std::strerror(error));
    }
    clockRunning_ = true;
    started_ = true;
    startedAt_ = Clock::now();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        devices_[i]->nextPoll = startedAt_ + devices_[i]->startOffset;
        schedule(i, *devices_[i], lock);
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
    clockWake_.notify_all();
    for (IdleWorker* idle : idle_) {
        idle->wake.notify_one();
    }
    workersGone_.wait(lock, [this] { return workers_ == 0; });
    std::vector<pthread_t> finished;
    finished.swap(finished_);
    const bool clockRunning = std::exchange(clockRunning_, false);
    lock.unlock();
    if (clockRunning) {
        ::pthread_join(clock_, nullptr);
    }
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
    stats.ready = ready_.size();
    stats.workerStartFailures = workerStartFailures_;
    stats.stopping = stopping_;
    return stats;
}

void* Scheduler::ClockEntry(void* self)
{
    static_cast<Scheduler*>(self)->clockMain();
    return nullptr;
}

void* Scheduler::WorkerEntry(void* self)
{
    static_cast<Scheduler*>(self)->workerMain();
    return nullptr;
}

// Turns due polls into ready devices; the workers do the rest.
void Scheduler::clockMain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (timeline_.empty()) {
            clockWake_.wait(lock);
            continue;
        }
        const Due next = timeline_.top();
        if (next.at > Clock::now()) {
            clockWake_.wait_until(lock, next.at);
            continue;
        }
        timeline_.pop();
        Device& device = *devices_[next.device];
        if (next.generation == device.generation && device.state == Device::State::Waiting && !device.retired) {
            makeReady(next.device, lock);
        }
    }
}

void Scheduler::workerMain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (ready_.empty()) {
            IdleWorker idle;
            idle_.push_back(&idle);
            const bool woken =
                idle.wake.wait_for(lock, options_.idleWorkerTimeout, [&] { return stopping_ || idle.claimed; });
            if (!idle.claimed) {
                idle_.erase(std::find(idle_.begin(), idle_.end(), &idle));
            }
            if (!woken) {
                break;
            }
            continue;
        }
        const std::size_t index = ready_.front();
        ready_.pop_front();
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
    const bool earliest = timeline_.empty() || device.nextPoll < timeline_.top().at;
    timeline_.push(Due{device.nextPoll, index, device.generation});
    if (earliest) {
        clockWake_.notify_one();
    }
}

void Scheduler::makeReady(std::size_t index, std::unique_lock<std::mutex>& lock)
{
    devices_[index]->state = Device::State::Ready;
    ready_.push_back(index);
    // The worker idle for the shortest time takes it, so that workers a burst left over stay idle and end.
    if (!idle_.empty()) {
        IdleWorker* idle = idle_.back();
        idle_.pop_back();
        idle->claimed = true;
        idle->wake.notify_one();
    } else if (workers_ < options_.maxInFlight) {
        startWorker(lock);
    }
}

void Scheduler::startWorker(std::unique_lock<std::mutex>& lock)
{
    joinFinished(lock);
    pthread_t worker{};
    if (::pthread_create(&worker, &workerAttributes_, &Scheduler::WorkerEntry, this) != 0) {
        // The workers there are serve the device later; the next device made ready tries again.
        ++workerStartFailures_;
        return;
    }
    ++workers_;
    peakWorkers_ = std::max(peakWorkers_, workers_);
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
