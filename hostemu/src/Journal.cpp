#include "hostemu/Journal.h"

#include <algorithm>

#include "host/SMDVDevice.h"
#include "hostemu/EmulatedHost.h"

namespace hostemu {
namespace {

struct NameOf {
    const char* operator()(const ev::SendSP&) const { return "SendSP"; }
    const char* operator()(const ev::Reset&) const { return "Reset"; }
    const char* operator()(const ev::CheckThreshold&) const { return "CheckThreshold"; }
    const char* operator()(const ev::CheckThresholdBool&) const { return "CheckThresholdBool"; }
    const char* operator()(const ev::CheckAOReport&) const { return "CheckAOReport"; }
    const char* operator()(const ev::DoBatchCheckThreshold&) const { return "DoBatchCheckThreshold"; }
    const char* operator()(const ev::SaveDeviceHistory&) const { return "SaveDeviceHistory"; }
    const char* operator()(const ev::InitSetting&) const { return "InitSetting"; }
    const char* operator()(const ev::DeviceIoControl&) const { return "DeviceIoControl"; }
    const char* operator()(const ev::Init&) const { return "Init"; }
};

}  // namespace

const char* CallName(const Event& event)
{
    return std::visit(NameOf{}, event);
}

void Journal::add(const SMDVDevice& device, Event event)
{
    JournalEntry record{NowUnixMs(), &device, device.dataId_, std::move(event)};
    std::vector<std::pair<int, Subscriber>> subscribers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keep_) {
            records_.push_back(record);
        }
        subscribers = subscribers_;
    }
    for (const auto& entry : subscribers) {
        entry.second(record);
    }
}

std::vector<JournalEntry> Journal::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<JournalEntry> Journal::entriesOf(const SMDVDevice* device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JournalEntry> selected;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(selected),
                 [device](const JournalEntry& r) { return r.device == device; });
    return selected;
}

std::vector<std::string> Journal::calls(const SMDVDevice* device) const
{
    std::vector<std::string> names;
    for (const JournalEntry& r : device == nullptr ? entries() : entriesOf(device)) {
        names.emplace_back(CallName(r.event));
    }
    return names;
}

void Journal::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

void Journal::setKeepRecords(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keep_ = keep;
}

int Journal::subscribe(Subscriber subscriber)
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.emplace_back(++nextId_, std::move(subscriber));
    return nextId_;
}

void Journal::unsubscribe(int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [id](const auto& entry) { return entry.first == id; }),
                       subscribers_.end());
}

void Journal::unsubscribeAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.clear();
}

}  // namespace hostemu
