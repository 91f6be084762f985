#pragma once
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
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

// The longest a standby worker leaves a due poll to a busy leader (see Scheduler); a tenth of the period
// when that is shorter.
inline constexpr std::chrono::milliseconds kLongestStandbySlack{20};

// Runs the periodic polls of many devices and the tasks posted to them on a small pool of worker threads.
// A device is never worked on by two workers at once: its tasks run in posting order, between two of its
// polls. A poll that blocks holds only its own worker; further workers start on demand, up to maxInFlight.
// Each poll is due a period after the previous one was due; one that overruns is followed as soon as it
// ends, never by a burst of missed polls.
//
// No thread hands due polls to the workers, so a poll costs one wake-up, its worker's. Idle workers take
// turns: the leader sleeps until the earliest due poll and serves it itself; the standby sleeps until the
// next poll the leader does not wait for, plus the slack, and takes it only if it is still waiting then
// (the leader is busy), which costs a wake-up per slack, not per poll; the other idle workers wait for
// posted tasks or end after idleWorkerTimeout. A worker back from a device takes what is due, then the
// first free turn. A worker that leaves with no leader or standby left summons one, so a poll is never
// later than the slack while fewer than maxInFlight workers are busy, but for thread wake-ups.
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
        bool operator<(const Due& other) const
        {
            return std::tie(at, device, generation) < std::tie(other.at, other.device, other.generation);
        }
    };
    // A worker waiting for work: as leader, standby or follower.
    struct IdleWorker {
        std::condition_variable wake;
        bool claimed = false;  // taken off its turn by another thread, to serve a ready device or a vacant turn
    };

    static void* WorkerEntry(void* self);
    void workerMain();
    // Waits in the first free turn; false when an idle follower's time is up and the worker is to end.
    bool waitForWork(bool& standby, std::unique_lock<std::mutex>& lock);
    void makeReady(std::size_t device, std::unique_lock<std::mutex>& lock);
    void claim(IdleWorker*& turn);
    int startWorker(std::unique_lock<std::mutex>& lock);
    // Works on one device: its queued tasks, then its poll when due. Called and returns with `lock` held.
    void serve(Device& device, std::unique_lock<std::mutex>& lock);
    void schedule(std::size_t index, Device& device, std::unique_lock<std::mutex>& lock);
    // Wakes a leader or standby that sleeps past what the timeline now needs; summons one when none waits.
    void watchTimeline(std::unique_lock<std::mutex>& lock);
    void dropStaleEntries();
    bool isCurrent(const Due& due) const;  // false for an entry left behind
    Clock::time_point standbyDeadline() const;
    void joinFinished(std::unique_lock<std::mutex>& lock);

    const SchedulerOptions options_;
    const std::chrono::nanoseconds standbySlack_;
    pthread_attr_t workerAttributes_{};

    std::mutex stopMutex_;  // one stop() at a time; a second waits for the first
    mutable std::mutex mutex_;
    std::condition_variable workersGone_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::set<Due> timeline_;  // earliest first; an entry whose generation is past was left behind
    std::deque<std::size_t> ready_;
    std::vector<pthread_t> finished_;  // workers that ended on their own, still to be joined
    std::size_t workers_ = 0;
    std::size_t arriving_ = 0;  // workers started or claimed that have not yet looked for work
    IdleWorker* leader_ = nullptr;
    Clock::time_point leaderUntil_{};
    IdleWorker* standby_ = nullptr;
    Clock::time_point standbyUntil_{};
    // Idle followers, the most recently idle last; one claimed is taken off before it is woken.
    std::vector<IdleWorker*> idle_;
    std::size_t peakWorkers_ = 0;
    std::size_t busy_ = 0;
    std::size_t workerStartFailures_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    Clock::time_point startedAt_{};
};

}  // namespace devhost::scheduling
