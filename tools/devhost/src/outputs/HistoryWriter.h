#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "history/HistoryStore.h"
#include "run/RunEvents.h"

namespace devhost {

// Takes the records of SaveDeviceHistory calls off the devices' threads: they wait in a bounded
// queue for a writer thread of its own, so a locked or slow database never stalls a poll. A record
// that cannot be stored (the queue is full, or the database refuses it) is counted; the first such
// loss is reported on standard error at once.
class HistoryWriter {
public:
    static constexpr std::size_t kQueueCapacity = 10000;

    explicit HistoryWriter(HistoryStore& store);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void operator()(const event::HostCall& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

    // Stores what is still queued and ends the writer thread.
    void finish();
    long long stored() const;
    long long lost() const;
    // Why the last record was lost, or the empty text.
    std::string lastLoss() const;

private:
    void threadMain();
    void noteLoss(std::size_t count, const std::string& reason);

    HistoryStore& store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<StoredRecord> queue_;
    bool finishing_ = false;
    long long stored_ = 0;
    long long lost_ = 0;
    std::string lastLoss_;
    std::thread thread_;
};

}  // namespace devhost
