#pragma once
// A recorded run read back: a devhost journal (JSON lines), a devhost history database (SQLite) or a
// packet capture of a host's Modbus TCP polls (pcap, pcapng).

#include "fieldsim/Script.h"
#include "common/journal/RecordedPolls.h"
#include "common/journal/capture/CapturedPolls.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace fieldsim {

// A recorded poll, read as every reader of a journal reads it; a history record is a published poll.
using journal::RecordedPoll;
static_assert(std::is_same_v<journal::Registers, RegisterValues>, "a record's registers are the words served");

struct Recording {
    bool history = false;                                   // read from a history database: values only
    std::vector<journal::CapturedDevice> captured;          // read from a capture: its devices, by index from 1
    bool hasOutcomes = true;                                // false for a journal written before outcomes were recorded
    std::map<uint32_t, std::vector<RecordedPoll>> devices;  // by data id (a capture's: device index), in recorded order
    std::vector<std::string> notes;                         // what could not be read as it was
};

// Tells the kinds apart by the file's magic. Throws std::invalid_argument with the file and the line
// or the reason when it is none of them, tools::Error for a capture that cannot be read.
Recording ReadRecording(const std::string& path);

}  // namespace fieldsim
