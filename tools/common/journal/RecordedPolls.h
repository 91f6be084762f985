#pragma once
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/journal/JournalFile.h"
#include "common/journal/Lines.h"

namespace journal {

// A SendSP line whose "t", "device" and "call" read but another member did not.
struct RefusedRecord {
    std::size_t line = 0;
    std::string reason;
};

// A recorded poll with the registers of its own SendSP record.
struct RecordedPoll {
    std::size_t line = 0;  // its journal line, from 1
    std::int64_t t = 0;    // when it began, Unix ms
    PollLine poll;
    std::optional<Registers> regs;               // for a published poll whose record has them
    std::optional<RefusedRecord> refusedRecord;  // a published poll whose record line could not be read
};

struct DevicePolls {
    std::vector<RecordedPoll> polls;           // in recorded order
    std::size_t records = 0;                   // the device's SendSP lines, refused ones too
    std::size_t published = 0;                 // its published polls
    std::vector<std::size_t> unpairedRecords;  // lines of SendSP records that belong to no published poll
};

// The polls of a journal device by device, as a comparison with the run or a replay takes them.
struct RecordedPolls {
    std::map<std::uint32_t, DevicePolls> devices;        // the devices with poll lines, by data id
    std::optional<std::size_t> cutOffLine;               // the last line, cut short and left out
    std::optional<std::size_t> firstPollWithoutOutcome;  // the line, in a journal of an older devhost
};

// Reads the poll and SendSP lines of a journal; other calls are skipped. Each published poll gets
// the SendSP record of its device written during it: its time lies within the poll's, and the
// writer puts it before the poll's line (an edited journal may have it just after). A SendSP line
// whose other members cannot be read is refused on its own and marks its poll (RefusedRecord);
// any other bad line but a cut-off last one throws JournalError "PATH:LINE: reason", and a text
// that cannot be read to its end "PATH: cannot be read to its end: reason".
RecordedPolls ReadRecordedPolls(std::istream& in, const std::string& path);

}  // namespace journal
