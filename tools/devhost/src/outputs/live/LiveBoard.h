#pragma once
#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "format/RecordFormat.h"
#include "run/RunEvents.h"

namespace devhost::live {

// What the live view shows of one device.
struct DeviceRow {
    enum class Link { NotStarted, Started, Up, Down, HeldOff, NotConfigured, Finished, Dropped };

    unsigned int dataId = 0;
    Link link = Link::NotStarted;
    std::int64_t linkSinceMs = 0;  // when the link entered its state (Unix ms)
    long long rounds = 0;          // published polls
    long long failures = 0;        // polls whose outcome is a failure
    long long polls = 0;
    std::string lastOutcome;  // "published", "refused", "exception 4 ... at register 60", ...
    double lastPollMs = 0;
    std::optional<Registers> regs;        // of the newest published record
    std::bitset<kRegisterCount> changed;  // words that differ from the record before it, until a poll
                                          // publishes nothing
};

const char* LinkName(DeviceRow::Link link);

// The devices of a run as their events leave them, in the config's order. Events arrive on the
// devices' threads; snapshot() is taken by the view's thread.
class LiveBoard {
public:
    explicit LiveBoard(const std::vector<DeviceConfig>& devices);

    void operator()(const event::HostCall& e);
    void operator()(const event::Start& e);
    void operator()(const event::Poll& e);
    void operator()(const event::Error& e);
    void operator()(const event::Stop& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

    std::vector<DeviceRow> snapshot() const;

private:
    DeviceRow* find(unsigned int dataId);
    void enter(DeviceRow& row, DeviceRow::Link link, std::int64_t atMs);

    mutable std::mutex mutex_;
    std::vector<DeviceRow> rows_;
    std::map<unsigned int, std::size_t> index_;
};

}  // namespace devhost::live
