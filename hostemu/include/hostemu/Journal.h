#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <json/value.h>

class SMDVDevice;

namespace hostemu {

// One typed event per call a device makes into the host.
namespace ev {
struct SendSP { int id; std::vector<std::uint8_t> bytes; bool urgent; };
struct Reset {};
struct CheckThreshold { std::string signalId; std::string signalName; float value; int count; };
struct CheckThresholdBool {
    int level; std::string signalName; std::string alarmId; std::string valueText; std::string description;
    bool state; unsigned short count;
};
struct CheckAOReport { std::string signalId; float value; };
struct DoBatchCheckThreshold { std::size_t size; bool result; };
struct SaveDeviceHistory { std::vector<std::uint8_t> bytes; };
struct InitSetting { Json::Value settings; int result; };
// `outAtCall` and `outWrittenAtCall` show what the device had put into the output when it called.
struct DeviceIoControl {
    int code; std::vector<std::uint8_t> in; int inLen; int outLen;
    std::vector<std::uint8_t> outAtCall; int outWrittenAtCall; int result;
};
struct Init { unsigned int index; Json::Value settings; };
}  // namespace ev

using Event = std::variant<ev::SendSP, ev::Reset, ev::CheckThreshold, ev::CheckThresholdBool, ev::CheckAOReport,
                           ev::DoBatchCheckThreshold, ev::SaveDeviceHistory, ev::InitSetting, ev::DeviceIoControl,
                           ev::Init>;

// The host operation's name for an event, as logs and journals print it.
const char* CallName(const Event& event);

struct JournalEntry {
    std::int64_t timeMs;          // Unix time of the call in milliseconds
    const SMDVDevice* device;     // the calling device
    unsigned int dataId;          // its data id at the time of the call
    Event event;
};

// Thread-safe log of host calls. Subscribers see each record as it is made, on the calling thread,
// after it is stored; an exception a subscriber throws leaves the host call like a host error would.
// Recording costs nothing when no one listens and nothing is stored, and concurrent calls share no
// lock unless records are stored: subscribers are an immutable list that is replaced whole.
class Journal {
public:
    using Subscriber = std::function<void(const JournalEntry&)>;

    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Whether a record would be stored or seen; host operations build no event when it would not.
    bool recording() const noexcept
    {
        return keep_.load(std::memory_order_relaxed) || subscribers_.load(std::memory_order_relaxed) != nullptr;
    }
    void add(const SMDVDevice& device, Event event);
    std::vector<JournalEntry> entries() const;
    std::vector<JournalEntry> entriesOf(const SMDVDevice* device) const;
    // Call names in order, for one device or (null) for all.
    std::vector<std::string> calls(const SMDVDevice* device = nullptr) const;
    void clear();
    // Long runs switch storing off and rely on subscribers alone.
    void setKeepRecords(bool keep);
    int subscribe(Subscriber subscriber);
    void unsubscribe(int id);
    void unsubscribeAll();

private:
    using Subscribers = std::vector<std::pair<int, Subscriber>>;

    // Makes `list` the current one; the caller holds mutex_.
    void publish(Subscribers list);

    mutable std::mutex mutex_;  // the records, and every change of the subscriber list
    std::vector<JournalEntry> records_;
    std::atomic<bool> keep_{true};
    int nextId_ = 0;
    // The current list (null when empty), read by add() without a lock. A replaced list is freed
    // only while no add() is between reading a list and finishing with it (readers_ is 0).
    std::atomic<const Subscribers*> subscribers_{nullptr};
    std::atomic<int> readers_{0};
    std::vector<const Subscribers*> retired_;
};

}  // namespace hostemu
