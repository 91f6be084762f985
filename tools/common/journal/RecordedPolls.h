#pragma once
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/journal/Lines.h"

namespace journal {

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A recorded poll with the registers of its own SendSP record.
struct RecordedPoll {
    std::size_t line = 0;  // its journal line, from 1
    std::int64_t t = 0;    // when it began, Unix ms
    PollLine poll;
    std::optional<Registers> regs;  // for a published poll whose record has them
};

struct DevicePolls {
    std::vector<RecordedPoll> polls;  // in recorded order
    std::size_t records = 0;          // the device's SendSP lines
    std::size_t published = 0;        // its published polls
};

// The polls of a journal device by device, as a comparison with the run or a replay takes them.
struct RecordedPolls {
    std::map<std::uint32_t, DevicePolls> devices;        // the devices with poll lines, by data id
    std::optional<std::size_t> cutOffLine;               // the last line, cut short and left out
    std::optional<std::size_t> firstPollWithoutOutcome;  // the line, in a journal of an older devhost
};

// Reads the poll and SendSP lines of a journal; other calls are skipped. Throws JournalError
// "PATH:LINE: reason" at the first bad line other than a cut-off last one, "PATH: read error" when
// the text cannot be read to its end.
RecordedPolls ReadRecordedPolls(std::istream& in, const std::string& path);

}  // namespace journal
