#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "RunEvents.h"
#include "host/SMDSocketDevice.h"

namespace devhost {

// One device on its own refresh thread: Init, InitSetting, an optional cache load, then
// RefreshStatus every period. Requests from other threads are queued and run on this thread between
// two refreshes, so no two calls to the device ever overlap and a device that hangs stalls only itself.
class DeviceRunner {
public:
    struct Options {
        double periodSeconds = 1.0;
        long long rounds = 0;  // published polls after which the device stops; 0: no limit
        std::optional<std::vector<std::uint8_t>> resumeRecord;  // handed to LoadFromCache before the first poll
    };
    // Something to do with the device on its thread; `operation` names it when it throws.
    struct Task {
        std::string operation;
        std::function<void(SMDSocketDevice&)> run;
        int controlCode = 0;  // the DeviceIoControl code of a control request
    };
    struct Stats {
        long long polls = 0;
        long long published = 0;
        std::string failure;  // why the device was dropped; empty while it is fine
    };

    DeviceRunner(std::unique_ptr<SMDSocketDevice> device, const DeviceConfig& config, unsigned int index,
                 std::weak_ptr<SMDController> controller, Options options, const RunEventLog& events);
    ~DeviceRunner();
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    void start();
    // Asks the thread to end after the call it is in; queued tasks still run. Then join().
    void requestStop();
    void join();

    // Requests that may wait for one device; more are refused, so that stopping never waits long.
    static constexpr std::size_t kQueueCapacity = 256;
    enum class Posted { Queued, QueueFull, Closed };
    // Queues a task; Closed when the device no longer takes any (stopped, done or dropped).
    Posted post(Task task);
    // Whether the thread still runs the device.
    bool running() const { return running_; }
    unsigned int dataId() const { return config_.dataId; }
    Stats stats() const;

private:
    void threadMain();
    void notePublication(const hostemu::JournalEntry& entry);
    bool initialise();
    // One RefreshStatus; false when it threw and the device was dropped.
    bool poll();
    // Runs queued tasks in order; false when one threw.
    bool runTasks(std::deque<Task>& tasks);
    // Runs what is still queued, then refuses further tasks.
    void closeQueue();
    // Runs a device operation; an exception drops the device. False when it threw.
    bool guarded(const std::string& operation, const std::function<void()>& call);

    std::unique_ptr<SMDSocketDevice> device_;
    DeviceConfig config_;
    unsigned int index_;
    std::weak_ptr<SMDController> controller_;
    Options options_;
    const RunEventLog& events_;
    // Set by the journal subscription when this device calls SendSP (while its poll runs).
    std::atomic<bool> polling_{false};
    std::atomic<bool> publishedInPoll_{false};
    std::atomic<std::int64_t> lastRoundMs_{0};
    bool holdRequested_ = false;  // a control 320 ran since the last round
    int subscription_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopRequested_ = false;
    bool accepting_ = true;
    std::atomic<bool> running_{false};
    std::atomic<long long> polls_{0};
    std::atomic<long long> published_{0};
    std::string failure_;
    std::thread thread_;
};

}  // namespace devhost
