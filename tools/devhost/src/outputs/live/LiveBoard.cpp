/*
 * Turns the events of a run into one row of state per device. The constructor lays out the rows
 * and an index from dataId to position, and no row is added or removed later, so index entries
 * stay valid. Each event handler takes the mutex, looks its row up with find(), updates it and
 * passes link changes through enter(). The drawing side reads through snapshot() only, which
 * copies the rows under that same mutex.
 */
#include "outputs/live/LiveBoard.h"

#include "hostemu/EmulatedHost.h"

namespace devhost::live {
namespace {

// "exception 4 r60", "no-reply r50", "refused": a failure in the few characters a table cell has.
std::string BriefFailure(const PollOutcome& poll)
{
    std::string text = OutcomeName(poll.outcome);
    if (poll.exceptionCode) {
        text += " " + std::to_string(*poll.exceptionCode);
    }
    if (poll.failedRegister) {
        text += " r" + std::to_string(*poll.failedRegister);
    }
    return text;
}

}  // namespace

const char* LinkName(DeviceRow::Link link)
{
    switch (link) {
    case DeviceRow::Link::NotStarted:
        return "not started";
    case DeviceRow::Link::Started:
        return "started";
    case DeviceRow::Link::Up:
        return "up";
    case DeviceRow::Link::Down:
        return "down";
    case DeviceRow::Link::HeldOff:
        return "held off";
    case DeviceRow::Link::NotConfigured:
        return "no address";
    case DeviceRow::Link::Finished:
        return "finished";
    case DeviceRow::Link::Dropped:
        return "dropped";
    }
    return "?";
}

LiveBoard::LiveBoard(const std::vector<DeviceConfig>& devices)
{
    const std::int64_t now = hostemu::NowUnixMs();
    for (const DeviceConfig& device : devices) {
        // Taken before the push, so the size is the position this row is about to get. If a dataId
        // came twice, the index would point at the later row.
        index_[device.dataId] = rows_.size();
        DeviceRow row;
        row.dataId = device.dataId;
        row.linkSinceMs = now;
        rows_.push_back(row);
    }
}

// The caller must hold mutex_, and go on holding it while it uses the pointer. An id the config
// did not list gives nullptr, and the handlers then ignore the event.
DeviceRow* LiveBoard::find(unsigned int dataId)
{
    const auto found = index_.find(dataId);
    return found == index_.end() ? nullptr : &rows_[found->second];
}

void LiveBoard::enter(DeviceRow& row, DeviceRow::Link link, std::int64_t atMs)
{
    // Only a real change moves the time. A device that comes up at 1000 and is polled again at
    // 2000 and 3000 keeps 1000, so its age goes on growing.
    if (row.link != link) {
        row.link = link;
        row.linkSinceMs = atMs;
    }
}

void LiveBoard::operator()(const event::HostCall& e)
{
    const auto* send = std::get_if<hostemu::ev::SendSP>(&e.entry.event);
    if (send == nullptr) {
        return;
    }
    const std::optional<DecodedRecord> record = DecodeRecord(send->bytes);
    if (!record) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceRow* row = find(e.entry.dataId);
    if (row == nullptr) {
        return;
    }
    // The first record has nothing to be compared with and marks no register. After that the old
    // values must be compared before they are replaced below: 5, 7 followed by 5, 9 sets bit 1
    // alone.
    row->changed.reset();
    if (row->regs) {
        for (std::size_t i = 0; i < kRegisterCount; ++i) {
            row->changed[i] = (*row->regs)[i] != record->regs[i];
        }
    }
    row->regs = record->regs;
}

void LiveBoard::operator()(const event::Start& e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRow* row = find(e.device.dataId)) {
        enter(*row, DeviceRow::Link::Started, hostemu::NowUnixMs());
    }
}

void LiveBoard::operator()(const event::Poll& e)
{
    const PollOutcome& poll = e.outcome;
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceRow* row = find(poll.dataId);
    if (row == nullptr) {
        return;
    }
    ++row->polls;
    row->lastPollMs = poll.exactMs;
    if (!poll.published) {
        row->changed.reset();  // no new round, so nothing changed since the last one
    }
    // Held off and not configured count as neither a round nor a failure, so rounds and failures
    // together can be less than polls. A new link state dates from the start of the poll that
    // showed it.
    if (poll.outcome == Outcome::Published) {
        ++row->rounds;
        row->lastOutcome = OutcomeName(poll.outcome);
        enter(*row, DeviceRow::Link::Up, poll.startMs);
    } else if (poll.outcome == Outcome::HeldOff) {
        row->lastOutcome = OutcomeName(poll.outcome);
        enter(*row, DeviceRow::Link::HeldOff, poll.startMs);
    } else if (poll.outcome == Outcome::NotConfigured) {
        row->lastOutcome = OutcomeName(poll.outcome);
        enter(*row, DeviceRow::Link::NotConfigured, poll.startMs);
    } else {
        ++row->failures;
        row->lastOutcome = BriefFailure(poll);
        enter(*row, DeviceRow::Link::Down, poll.startMs);
    }
}

void LiveBoard::operator()(const event::Error& e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRow* row = find(e.dataId)) {
        row->lastOutcome = e.operation + " failed";
        enter(*row, DeviceRow::Link::Dropped, hostemu::NowUnixMs());
    }
}

void LiveBoard::operator()(const event::Stop& e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRow* row = find(e.dataId)) {
        enter(*row, DeviceRow::Link::Finished, hostemu::NowUnixMs());
    }
}

std::vector<DeviceRow> LiveBoard::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

}  // namespace devhost::live
