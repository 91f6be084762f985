#pragma once
// A recorded run read back: a devhost journal (JSON lines) or a devhost history database (SQLite).

#include "fieldsim/Script.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fieldsim {

struct RecordedPoll {
    int64_t t = 0;                       // Unix time in milliseconds when the poll began
    int64_t ms = 0;                      // how long it took
    std::string outcome;                 // the journal's outcome; "published" for a history record
    int failedRegister = 0;              // the register whose request failed, 0 when none was named
    int exceptionCode = 0;               // for outcome "exception"
    std::optional<RegisterValues> regs;  // the published registers
};

struct Recording {
    bool history = false;      // read from a history database: values only
    bool hasOutcomes = true;   // false for a journal written before outcomes were recorded
    std::map<uint32_t, std::vector<RecordedPoll>> devices;  // by data id, polls in recorded order
    std::vector<std::string> notes;                         // what could not be read as it was
};

// Tells the two kinds apart by the SQLite file header. Throws std::invalid_argument with the file
// and the line or the reason when it is neither.
Recording readRecording(const std::string& path);

}  // namespace fieldsim
