#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/Error.h"
#include "history/HistoryStore.h"
#include "format/RecordFormat.h"
#include "common/journal/Lines.h"
#include "common/journal/Outcome.h"

namespace devhost::report {

class ReportError : public tools::Error {
public:
    explicit ReportError(const std::string& message) : tools::Error(tools::kExitUsage, message) {}
};

// What a report shows besides polls and records, each as a marker on the device's timeline but the
// last: an alarm state reported again unchanged, which the event list keeps and the timeline leaves
// out (the plugin reports every evaluated entry each round).
enum class EventKind { Control, Cache, AlarmRaised, AlarmCleared, AOReport, Error, AlarmUnchanged };
inline constexpr EventKind kEventKinds[] = {EventKind::Control,       EventKind::Cache,    EventKind::AlarmRaised,
                                            EventKind::AlarmCleared,  EventKind::AOReport, EventKind::Error,
                                            EventKind::AlarmUnchanged};
const char* EventKindName(EventKind kind);

// An outcome the journal's polls have: its name and the outcome of the vocabulary it stands for
// (a newer devhost's name stands for Failed); none for journal::kNotPublished.
struct OutcomeSeen {
    std::string name;
    std::optional<journal::Outcome> outcome;
};

struct Poll {
    std::int64_t t = 0;
    double ms = 0;
    std::size_t outcome = 0;  // index into RunJournal::outcomes
    std::string detail;       // where and why it failed: register, exception, library text
    std::optional<int> failedRegister;
    std::optional<int> exceptionCode;
    std::string exceptionName;
    std::string error;  // the library's text
};

struct Record {
    std::int64_t t = 0;
    Registers regs{};
    bool fromHistory = false;  // read from the history database, not from the journal
};

// One event with its texts; which member holds what depends on the kind (see RunJournal.cpp).
struct Event {
    std::int64_t t = 0;
    unsigned int device = 0;
    EventKind kind = EventKind::Control;
    std::string level;
    std::string name;
    std::string id;
    std::string value;
    std::string text;
};

struct DeviceRun {
    unsigned int id = 0;
    std::string label;                             // how a packet capture names it: "10.1.2.3:502"
    std::vector<Poll> polls;                       // by time
    std::vector<Record> records;                   // by time: the published ones, and those of the history database
    std::vector<std::int64_t> otherLayoutRecords;  // times of published records of another layout (not plotted)
    std::vector<std::size_t> events;               // indexes into RunJournal::events
    std::int64_t firstLine = 0;  // times of the device's first and last journal line or history record
    std::int64_t lastLine = 0;
    std::map<int, std::string> registerNames;  // by register, from the device's signal-ID file (newer journals)
};

// A journal (JSON lines, as run --journal writes them) read for a report.
struct RunJournal {
    std::vector<OutcomeSeen> outcomes;  // every outcome seen, in the vocabulary's order
    std::map<unsigned int, DeviceRun> devices;
    std::vector<Event> events;  // by time
    std::size_t lines = 0;      // non-blank lines
    std::size_t invalidLines = 0;
    std::vector<std::size_t> firstInvalid;  // line numbers (from 1) of the first few invalid lines
    std::string firstInvalidReason;         // "line 7: poll: \"ms\": expected an integer ..."
    std::size_t historyRecords = 0;         // records taken from the history database
    // (device, time, hex) of the journal's SaveDeviceHistory lines: the database holds the same
    // records, which are then not plotted twice.
    std::set<std::tuple<unsigned int, std::int64_t, std::string>> savedKeys;
};

// Lines that are no JSON object, or lack a member their call needs, are counted, not fatal.
// Throws ReportError when the file cannot be read, holds no valid line or a line longer than a
// journal's bound.
RunJournal ReadRunJournal(const std::string& path);

// The journal the lines make, as ReadRunJournal builds it from a file's lines.
RunJournal RunJournalOfLines(const std::vector<journal::Line>& lines);

// Adds the database's records that the journal does not already hold (same device, time and bytes
// as one of its SaveDeviceHistory lines) to the register plots; devices only there get a section.
void AddHistoryRecords(RunJournal& journal, const std::vector<StoredRecord>& stored);

}  // namespace devhost::report
