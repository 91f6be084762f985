#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "plugin/PollOutcome.h"
#include "hostemu/Journal.h"

namespace devhost {

struct DeviceConfig;

// What devhost itself did to a device, and every call a device made into the host. Outputs (journal
// file, console, history store, summary) are visitors over these.
namespace event {
// A call the device made into the host, on the calling thread.
struct HostCall {
    const hostemu::JournalEntry& entry;
};
struct Start {
    const DeviceConfig& device;
    int initResult;
    int initSettingResult;
    const std::string& deviceType;  // the plugin's name for its devices, which names signal-ID files
};
// RefreshStatus is about to be called on this thread; the device's host calls during it, then its
// Poll (or, when it throws, its Error), follow on the same thread.
struct PollStart {
    unsigned int dataId;
};
// One RefreshStatus call and what it did.
struct Poll {
    PollOutcome outcome;
};
// DeviceIoControl called by devhost.
struct Control {
    unsigned int dataId;
    int code;
    std::string text;
    int result;
    std::vector<std::uint8_t> output;
};
// LoadFromCache called by devhost; `origin` says where the bytes came from.
struct Cache {
    unsigned int dataId;
    std::string origin;
    std::size_t length;
    int result;
};
// A device operation raised an exception; the device is dropped from the run.
struct Error {
    unsigned int dataId;
    std::string operation;
    std::string message;
};
// The device published its requested number of rounds and polls no more.
struct Stop {
    unsigned int dataId;
    long long rounds;
};
}  // namespace event

using RunEvent = std::variant<event::HostCall, event::Start, event::PollStart, event::Poll, event::Control,
                              event::Cache, event::Error, event::Stop>;

// The run's outputs in the order they subscribed. Subscribing ends before the devices start, so
// publishing, which happens on the devices' threads, needs no lock.
class RunEventLog {
public:
    using Subscriber = std::function<void(const RunEvent&)>;

    void subscribe(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }
    void publish(const RunEvent& event) const
    {
        for (const Subscriber& subscriber : subscribers_) {
            subscriber(event);
        }
    }

private:
    std::vector<Subscriber> subscribers_;
};

}  // namespace devhost
