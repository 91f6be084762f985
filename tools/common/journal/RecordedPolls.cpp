#include "common/journal/RecordedPolls.h"

#include <variant>

#include "common/journal/JournalReader.h"
#include "common/journal/Members.h"

namespace journal {
namespace {

// Each published poll of a device gets the device's record of the same rank, the i-th published
// poll the i-th SendSP line, whether that line comes before or after its poll.
void PairRecords(DevicePolls& device, const std::vector<std::optional<Registers>>& records)
{
    std::size_t next = 0;
    for (RecordedPoll& recorded : device.polls) {
        if (recorded.poll.published && next < records.size()) {
            recorded.regs = records[next++];
        }
    }
}

}  // namespace

RecordedPolls ReadRecordedPolls(std::istream& in, const std::string& path)
{
    RecordedPolls recorded;
    std::map<std::uint32_t, std::vector<std::optional<Registers>>> records;  // SendSP registers per device, in order
    JournalReader reader(in);
    while (auto read = reader.next()) {
        if (const auto* bad = std::get_if<BadLine>(&*read)) {
            if (bad->cutOff) {
                recorded.cutOffLine = bad->number;
                break;
            }
            throw JournalError(path + ":" + std::to_string(bad->number) + ": " + bad->reason);
        }
        const Line& line = std::get<Line>(*read);
        if (const auto* record = std::get_if<RecordLine>(&line.body); record && line.call == call::kSendSP) {
            records[line.device].push_back(record->regs);
        } else if (const auto* poll = std::get_if<PollLine>(&line.body)) {
            DevicePolls& device = recorded.devices[line.device];
            device.polls.push_back(RecordedPoll{line.number, line.t, *poll, std::nullopt});
            device.published += poll->published ? 1 : 0;
            if (poll->outcome.empty() && !recorded.firstPollWithoutOutcome) {
                recorded.firstPollWithoutOutcome = line.number;
            }
        }
    }
    if (reader.failed()) {
        throw JournalError(path + ": read error");
    }
    for (auto& [id, device] : recorded.devices) {
        device.records = records[id].size();
        PairRecords(device, records[id]);
    }
    return recorded;
}

}  // namespace journal
