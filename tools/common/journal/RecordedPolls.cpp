#include "common/journal/RecordedPolls.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/journal/JournalReader.h"
#include "common/journal/Members.h"

namespace journal {
namespace {

// A SendSP line of one device, read or refused.
struct SentRecord {
    std::size_t line = 0;
    std::int64_t t = 0;
    std::optional<Registers> regs;
    std::optional<std::string> refusal;  // why the line could not be read
    bool paired = false;
};

// Whether a record was sent during the poll: from its start to its end, one millisecond more for
// the whole milliseconds both times are cut to.
bool SentDuring(const SentRecord& record, const RecordedPoll& poll)
{
    const double exact = std::clamp(poll.poll.pollMs.value_or(0.0), 0.0, static_cast<double>(kMaxTimeMs));
    const std::int64_t span = std::max(poll.poll.ms, static_cast<std::int64_t>(std::ceil(exact))) + 1;
    return record.t >= poll.t && record.t <= poll.t + span;
}

// Gives each published poll its own record: the last one of its time between the device's poll
// line before and this one, else the first one of its time after this line that is not of the
// next poll's time. A poll without one keeps no registers; it never takes another poll's record.
void PairRecords(DevicePolls& device, std::vector<SentRecord>& records)
{
    std::vector<RecordedPoll>& polls = device.polls;
    std::size_t before = 0;  // the first record after the previous poll's line
    for (std::size_t i = 0; i < polls.size(); ++i) {
        RecordedPoll& poll = polls[i];
        std::size_t after = before;  // the first record after this poll's line
        while (after < records.size() && records[after].line < poll.line) {
            ++after;
        }
        SentRecord* own = nullptr;
        for (std::size_t k = after; k > before && own == nullptr && poll.poll.published; --k) {
            own = !records[k - 1].paired && SentDuring(records[k - 1], poll) ? &records[k - 1] : nullptr;
        }
        const RecordedPoll* next = i + 1 < polls.size() && polls[i + 1].poll.published ? &polls[i + 1] : nullptr;
        for (std::size_t k = after; k < records.size() && own == nullptr && poll.poll.published; ++k) {
            if (i + 1 < polls.size() && records[k].line > polls[i + 1].line) {
                break;
            }
            own = !records[k].paired && SentDuring(records[k], poll) && !(next && SentDuring(records[k], *next))
                      ? &records[k]
                      : nullptr;
        }
        if (own != nullptr) {
            own->paired = true;
            poll.regs = own->regs;
            if (own->refusal) {
                poll.refusedRecord = RefusedRecord{own->line, *own->refusal};
            }
        }
        before = after;
    }
    for (const SentRecord& record : records) {
        if (!record.paired) {
            device.unpairedRecords.push_back(record.line);
        }
    }
}

}  // namespace

RecordedPolls ReadRecordedPolls(std::istream& in, const std::string& path)
{
    RecordedPolls recorded;
    std::map<std::uint32_t, std::vector<SentRecord>> records;  // SendSP lines per device, in order
    JournalReader reader(in);
    while (auto read = reader.next()) {
        if (const auto* bad = std::get_if<BadLine>(&*read)) {
            if (bad->cutOff) {
                recorded.cutOffLine = bad->number;
                break;
            }
            if (bad->head && bad->head->call == call::kSendSP) {
                records[bad->head->device].push_back(SentRecord{bad->number, bad->head->t, std::nullopt, bad->reason});
                continue;
            }
            throw JournalError(path + ":" + std::to_string(bad->number) + ": " + bad->reason);
        }
        const Line& line = std::get<Line>(*read);
        if (const auto* record = std::get_if<RecordLine>(&line.body); record && line.call == call::kSendSP) {
            records[line.device].push_back(SentRecord{line.number, line.t, record->regs, std::nullopt});
        } else if (const auto* poll = std::get_if<PollLine>(&line.body)) {
            DevicePolls& device = recorded.devices[line.device];
            device.polls.push_back(RecordedPoll{line.number, line.t, *poll, std::nullopt, std::nullopt});
            device.published += poll->published ? 1 : 0;
            if (poll->outcome.empty() && !recorded.firstPollWithoutOutcome) {
                recorded.firstPollWithoutOutcome = line.number;
            }
        }
    }
    if (reader.failed()) {
        throw JournalError(path + ": cannot be read to its end: " + reader.failure());
    }
    for (auto& [id, device] : recorded.devices) {
        device.records = records[id].size();
        PairRecords(device, records[id]);
    }
    return recorded;
}

}  // namespace journal
