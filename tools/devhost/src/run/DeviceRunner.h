#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "plugin/DevicePoll.h"
#include "run/RunEvents.h"
#include "host/SMDSocketDevice.h"
#include "run/scheduling/Scheduler.h"

namespace devhost {

// One device on the run's scheduler: Init, InitSetting, an optional cache load (at its first poll or
// request, whichever comes first), then RefreshStatus every period. Requests from other threads are queued to the device and run between two refreshes,
// so no two calls to the device ever overlap, and a device that hangs holds only the worker it is on.
class DeviceRunner {
public:
    struct Options {
        double periodSeconds = 1.0;
        long long rounds = 0;  // published polls after which the device stops; 0: no limit
        std::optional<std::vector<std::uint8_t>> resumeRecord;  // handed to LoadFromCache before the first poll
        std::chrono::nanoseconds startOffset{};                 // the first poll's delay after the run starts
    };
    // Something to do with the device between two polls; `operation` names it when it throws.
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

    // Adds the device (made by CreateDevice) to `scheduler`, polled from `options.startOffset` after the
    // scheduler starts.
    DeviceRunner(std::unique_ptr<SMDSocketDevice> device, const DeviceConfig& config, unsigned int index,
                 std::weak_ptr<SMDController> controller, Options options, const RunEventLog& events,
                 scheduling::Scheduler& scheduler);
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    // No more polls and no new requests; the queued ones still run. Then join().
    void requestStop();
    // Waits until the requests queued before requestStop() have run (or were skipped, the device dropped).
    void join();

    // Requests that may wait for one device; more are refused, so that stopping never waits long.
    static constexpr std::size_t kQueueCapacity = 256;
    // Room in the scheduler's queue for the device's own steps beside the requests: start-up, end of rounds.
    static constexpr std::size_t kQueueSlots = kQueueCapacity + 1;
    enum class Posted { Queued, QueueFull, Closed };
    // Queues a task; Closed when the device no longer takes any (stopped, done or dropped).
    Posted post(Task task);
    // Whether the device still runs: not dropped, and not past its rounds and the requests queued before.
    bool running() const { return running_; }
    unsigned int dataId() const { return config_.dataId; }
    Stats stats() const;
    // A host call: notes this device's publications (SendSP); the run routes its own devices' calls here.
    void noteHostCall(const hostemu::JournalEntry& entry);

private:
    // Queues `work` on the scheduler, counted so that join() can wait for it.
    scheduling::PostResult enqueue(std::function<void()> work);
    void finishQueued();
    // Init, InitSetting and the resume record, on the device's first work (a request or its first poll),
    // so that they come before anything else and are spread over the period with the polls.
    // False when the device is dropped.
    bool initialised();
    void initialise();
    void poll();
    void runTask(Task& task);
    // Runs a device operation; an exception drops the device. False when it threw.
    bool guarded(const std::string& operation, const std::function<void()>& call);
    // Neither polled nor given requests any more; the failure goes to the run's events.
    void drop(const OperationFailure& failure);
    void finishRounds();

    std::unique_ptr<SMDSocketDevice> device_;
    DeviceConfig config_;
    unsigned int index_;
    std::weak_ptr<SMDController> controller_;
    Options options_;
    const RunEventLog& events_;
    scheduling::Scheduler& scheduler_;
    std::size_t slot_ = 0;  // the device's number in the scheduler
    // Told by the host-call routing when this device calls SendSP.
    PublicationWatch watch_;
    std::atomic<std::int64_t> lastRoundMs_{0};
    bool holdRequested_ = false;  // a control 320 ran since the last round
    std::atomic<bool> dropped_{false};
    bool initialiseDone_ = false;  // only ever touched by the device's own work, one worker at a time

    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t queued_ = 0;  // tasks on the scheduler that have neither run nor been skipped
    bool refusing_ = false;   // the queue was full and has not yet drained to half
    std::atomic<bool> running_{true};
    std::atomic<long long> polls_{0};
    std::atomic<long long> published_{0};
    std::string failure_;
};

}  // namespace devhost
