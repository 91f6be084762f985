#pragma once
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <vector>

#include "common/Error.h"
#include "run/scheduling/WorkerStack.h"

namespace devhost::scheduling {

struct SchedulerOptions {
    std::size_t maxInFlight = 0;  // devices being worked on at once, and so the most worker threads
    // maxInFlight must fit the process's descriptor budget (DescriptorBudget.h). Off only where the caller
    // accepts that a poll beyond the budget finds no descriptor and fails.
    bool withinDescriptorBudget = true;
    std::chrono::nanoseconds period{std::chrono::seconds(1)};
    std::size_t maxQueuedPerDevice = 1024;       // tasks waiting for one device
    std::size_t stackBytes = kWorkerStackBytes;  // per worker: what the plugin's deepest input needs (WorkerStack.h)
    std::chrono::nanoseconds idleWorkerTimeout{std::chrono::seconds(10)};  // an idle worker then ends
};

// Options that cannot be served; the message says which and why.
class SchedulerError : public tools::Error {
public:
    explicit SchedulerError(const std::string& message) : tools::Error(tools::kExitUsage, message) {}
};

enum class PostResult {
    Accepted,
    QueueFull,  // the device already has maxQueuedPerDevice tasks waiting
    Closed,     // the device is retired or the scheduler is stopping
};

// Runs the periodic polls of many devices and the tasks posted to them on a small pool of worker threads.
// A device is never worked on by two workers at once: its tasks run in posting order, between two of its
// polls. A poll that blocks holds only its own worker; further workers start on demand, up to maxInFlight.
// Each poll is due a period after the previous one was due; one that overruns is followed as soon as it
// ends, never by a burst of missed polls.
class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    // A poll or a task. It must not throw: an exception that escapes it ends the process.
    using Work = std::function<void()>;

    struct Stats {
        std::size_t workers = 0;              // worker threads alive
        std::size_t peakWorkers = 0;          // most worker threads alive at once
        std::size_t busy = 0;                 // devices being worked on now
        std::size_t ready = 0;                // devices with work due, waiting for a worker
        std::size_t workerStartFailures = 0;  // threads the system would not create
        bool stopping = false;
    };

    // Throws SchedulerError when the options cannot be served (see DescriptorBudget.h for maxInFlight).
    explicit Scheduler(SchedulerOptions options);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // A device whose first poll is due `startOffset` after start(), or after now once started.
    std::size_t addDevice(Work poll, std::chrono::nanoseconds startOffset);
    void start();
    // Queues a task for the device; it runs before the device's next poll.
    PostResult post(std::size_t device, Work task);
    // The device is not polled again and takes no new task; tasks it already holds still run.
    void retire(std::size_t device);
    // Lets the polls and tasks under way end, runs nothing new and joins every worker. Returns the
    // number of queued tasks that never ran (0 on later calls). Not to be called from a device's work.
    std::size_t stop();

    Stats stats() const;

private:
    struct Device;
    struct Due {
        Clock::time_point at;
        std::size_t device;
        unsigned long long generation;
        bool operator>(const Due& other) const { return at > other.at; }
    };

    static void* ClockEntry(void* self);
    static void* WorkerEntry(void* self);
    void clockMain();
    void workerMain();
    void makeReady(std::size_t device, std::unique_lock<std::mutex>& lock);
    void startWorker(std::unique_lock<std::mutex>& lock);
    // Works on one device: its queued tasks, then its poll when due. Called and returns with `lock` held.
    void serve(Device& device, std::unique_lock<std::mutex>& lock);
    void schedule(std::size_t index, Device& device, std::unique_lock<std::mutex>& lock);
    void joinFinished(std::unique_lock<std::mutex>& lock);

    const SchedulerOptions options_;
    pthread_attr_t workerAttributes_{};

    std::mutex stopMutex_;  // one stop() at a time; a second waits for the first
    mutable std::mutex mutex_;
    std::condition_variable clockWake_;
    std::condition_variable workersGone_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> timeline_;
    std::deque<std::size_t> ready_;
    std::vector<pthread_t> finished_;  // workers that ended on their own, still to be joined
    std::size_t workers_ = 0;
    // Idle workers, the most recently idle last; one made ready is taken off before it is woken.
    struct IdleWorker {
        std::condition_variable wake;
        bool claimed = false;
    };
    std::vector<IdleWorker*> idle_;
    std::size_t peakWorkers_ = 0;
    std::size_t busy_ = 0;
    std::size_t workerStartFailures_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    std::size_t dropped_ = 0;
    Clock::time_point startedAt_{};
    pthread_t clock_{};
    bool clockRunning_ = false;
};

}  // namespace devhost::scheduling
