/*
 * Records host calls and passes them to subscribers while other threads may be changing the
 * subscriber list. A call counts itself as a reader, loads the current list, stores the record
 * under the mutex if storing is on, then runs the subscribers with the mutex released. Changes
 * copy the list, swap in the new one and retire the old, which is deleted once no reader is
 * counted.
 */
#include "hostemu/Journal.h"

#include <algorithm>
#include <iterator>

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

Journal::~Journal()
{
    // Moves the current list to the retired ones; the loop then frees whatever publish kept
    // because of a counted reader.
    publish({});
    for (const Subscribers* list : retired_) {
        delete list;
    }
}

void Journal::add(const SMDVDevice& device, Event event)
{
    const bool keep = keep_.load(std::memory_order_acquire);
    // Leaves before touching the shared reader count, so an idle journal causes no contention
    // between calling threads.
    if (!keep && subscribers_.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    // Must come before the list is loaded: otherwise publish could see zero readers and delete the
    // list this call is about to walk. Leave undoes the count on every exit, including a
    // subscriber's exception.
    readers_.fetch_add(1);
    struct Leave {
        std::atomic<int>& readers;
        ~Leave() { readers.fetch_sub(1); }
    } leave{readers_};
    const Subscribers* const subscribers = subscribers_.load();
    if (!keep && subscribers == nullptr) {
        return;
    }
    JournalEntry record{NowUnixMs(), &device, device.dataId_, std::move(event)};
    if (keep) {
        std::lock_guard<std::mutex> lock(mutex_);
        // With no subscribers the record can be moved into storage; otherwise it is copied,
        // because the loop below still needs it.
        if (subscribers == nullptr) {
            records_.push_back(std::move(record));
            return;
        }
        records_.push_back(record);
    }
    // The mutex is no longer held here, so a subscriber may query the journal or unsubscribe
    // itself. This call is still counted, so the list being walked is then only retired, not
    // deleted.
    for (const auto& entry : *subscribers) {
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
    // Walks a copy of the records, so the mutex is free again while the names are collected.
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
    keep_.store(keep, std::memory_order_release);
}

void Journal::publish(Subscribers list)
{
    // An empty list becomes null, so a single pointer test tells whether anyone listens.
    const Subscribers* next = list.empty() ? nullptr : new Subscribers(std::move(list));
    const Subscribers* previous = subscribers_.exchange(next);
    if (previous != nullptr) {
        retired_.push_back(previous);
    }
    // A reader that comes after this sees `next`; one that counted itself may still use a retired list.
    if (readers_.load() == 0) {
        for (const Subscribers* old : retired_) {
            delete old;
        }
        retired_.clear();
    }
}

int Journal::subscribe(Subscriber subscriber)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Subscribers* current = subscribers_.load();
    Subscribers list = current != nullptr ? *current : Subscribers{};
    // Ids start at 1 and keep counting up, even after unsubscribeAll.
    list.emplace_back(++nextId_, std::move(subscriber));
    publish(std::move(list));
    return nextId_;
}

void Journal::unsubscribe(int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Subscribers* current = subscribers_.load();
    if (current == nullptr) {
        return;
    }
    Subscribers list;
    std::copy_if(current->begin(), current->end(), std::back_inserter(list),
                 [id](const auto& entry) { return entry.first != id; });
    publish(std::move(list));
}

void Journal::unsubscribeAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    publish({});
}

}  // namespace hostemu
