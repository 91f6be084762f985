/*
 * Moves history records from the threads that raise host calls to one writer thread, which stores
 * them in batches. The queue, the counters and the finishing flag share one mutex, which is
 * released while the database works. finish() lets the thread drain the queue before it is joined.
 */
#include "outputs/HistoryWriter.h"

#include <vector>

#include "outputs/Console.h"

namespace devhost {

HistoryWriter::HistoryWriter(HistoryStore& store) : store_(store)
{
    // Started in the body, once the members that threadMain uses are initialised.
    thread_ = std::thread(&HistoryWriter::threadMain, this);
}

HistoryWriter::~HistoryWriter()
{
    finish();
}

void HistoryWriter::operator()(const event::HostCall& e)
{
    const auto* saved = std::get_if<hostemu::ev::SaveDeviceHistory>(&e.entry.event);
    if (saved == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the new record and keeps the 10000 already waiting.
        if (queue_.size() >= kQueueCapacity) {
            noteLoss(1, "the queue of " + std::to_string(kQueueCapacity) + " records waiting for the database is full");
            return;
        }
        queue_.push_back(StoredRecord{0, e.entry.dataId, e.entry.timeMs, saved->bytes});
    }
    wake_.notify_one();
}

// The caller holds mutex_. The test for zero comes before the addition, so only the first loss is
// printed.
void HistoryWriter::noteLoss(std::size_t count, const std::string& reason)
{
    if (lost_ == 0) {
        PrintError("devhost: history database " + store_.path() + ": a record could not be stored: " + reason +
                   " (further losses are counted in the summary)");
    }
    lost_ += static_cast<long long>(count);
    lastLoss_ = reason;
}

void HistoryWriter::threadMain()
{
    for (;;) {
        std::vector<StoredRecord> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
            // Empty after the wait means finishing_ is set, so the thread ends only once nothing
            // is left to store.
            if (queue_.empty()) {
                return;
            }
            // Takes everything waiting at once, which frees the whole queue for new records while
            // the insert runs.
            batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
            queue_.clear();
        }
        const std::string failure = store_.insert(batch);
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure.empty()) {
            stored_ += static_cast<long long>(batch.size());
        } else {
            // A failed insert counts its whole batch as lost.
            noteLoss(batch.size(), failure);
        }
    }
}

// May be called again, as the destructor does: joinable() is false after the first join. Events
// should have stopped by then, since nothing empties the queue once the thread has ended.
void HistoryWriter::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

long long HistoryWriter::stored() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

long long HistoryWriter::lost() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

std::string HistoryWriter::lastLoss() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastLoss_;
}

}  // namespace devhost
