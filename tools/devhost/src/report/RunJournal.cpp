/*
 * Builds the report's in-memory journal from parsed lines, whether read from a file or handed over
 * as a list. RunJournalBuilder takes the lines in their order, sorting polls, records and events
 * to their devices, and keeps provisional indexes for outcomes and events. Its finish() then puts
 * everything in display order and rewrites those indexes, so it has to come once, after the last
 * line. AddHistoryRecords may then merge stored rows into the finished journal, using the keys
 * collected from saved records to skip those the journal already has.
 */
#include "report/RunJournal.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/journal/JournalFile.h"
#include "common/journal/JournalReader.h"
#include "common/journal/Members.h"

namespace devhost::report {
namespace {

namespace call = journal::call;

// Bounds only the line numbers kept for the message; invalid lines beyond it are still counted.
constexpr std::size_t kInvalidLinesNamed = 5;

// The vocabulary's order, and journal::kNotPublished last.
std::size_t OrderOf(const OutcomeSeen& outcome)
{
    // Names outside the vocabulary all share this last rank, so finish() orders them among
    // themselves by name.
    return outcome.outcome ? static_cast<std::size_t>(*outcome.outcome) : std::size(journal::kOutcomes);
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// "register 60, exception 2 (ILLEGAL DATA ADDRESS), <library text>, 3 request(s)" from the members
// a poll line has when it failed; empty for a journal without them.
std::string Detail(const journal::PollLine& poll)
{
    std::string detail;
    // Puts the separator before every part but the first, so absent members leave no stray comma.
    const auto add = [&detail](const std::string& part) { detail += (detail.empty() ? "" : ", ") + part; };
    if (poll.failedRegister) {
        add("register " + std::to_string(*poll.failedRegister));
    }
    if (poll.exceptionCode) {
        add("exception " + std::to_string(*poll.exceptionCode) +
            (poll.exceptionName.empty() ? "" : " (" + poll.exceptionName + ")"));
    }
    if (!poll.error.empty()) {
        add(poll.error);
    }
    // The request count is added only to a detail that already says something; alone it would make
    // a poll without failure members look failed.
    if (!detail.empty()) {
        add(std::to_string(poll.requests) + " request(s)");
    }
    return detail;
}

// Builds the journal line by line.
class RunJournalBuilder {
public:
    void add(const journal::Line& line);
    RunJournal finish();

private:
    void addPoll(DeviceRun& device, std::int64_t t, const journal::PollLine& poll);
    void addRecord(DeviceRun& device, std::int64_t t, const journal::RecordLine& record, bool published);
    void addEvent(DeviceRun& device, Event event);

    RunJournal journal_;
    std::vector<OutcomeSeen> outcomes_;                  // in order of first appearance, as Poll::outcome counts
    std::map<unsigned int, std::vector<Record>> saved_;  // SaveDeviceHistory records per device
    std::map<std::pair<unsigned int, std::string>, bool> alarmState_;  // last state by device and alarm id
};

// Routes one line to its device, creating the device on first sight. The alarm state and the
// registers' names follow the order of the lines, not their times.
void RunJournalBuilder::add(const journal::Line& line)
{
    const std::int64_t t = line.t;
    const unsigned int id = line.device;
    // Must be asked before the operator[] below, which creates the entry and would make every
    // device look known.
    const bool first = journal_.devices.count(id) == 0;
    DeviceRun& device = journal_.devices[id];
    if (first) {
        device.id = id;
        device.firstLine = t;
        device.lastLine = t;
    }
    // Lines need not come in time order, so both ends are widened. This happens before the line's
    // kind is looked at, so a call the report doesn't show still counts towards the device's span.
    device.firstLine = std::min(device.firstLine, t);
    device.lastLine = std::max(device.lastLine, t);

    if (const auto* poll = std::get_if<journal::PollLine>(&line.body)) {
        addPoll(device, t, *poll);
        return;
    }
    if (const auto* record = std::get_if<journal::RecordLine>(&line.body)) {
        addRecord(device, t, *record, line.call == call::kSendSP);
        return;
    }
    if (const auto* signals = std::get_if<journal::SignalsLine>(&line.body)) {
        // A later signals line replaces the names of an earlier one.
        device.registerNames = signals->names;
        return;
    }
    Event event;
    event.t = t;
    event.device = id;
    if (const auto* alarm = std::get_if<journal::AlarmLine>(&line.body)) {
        // A raise is a state true after none or false, a clear a state false after true.
        event.id = alarm->alarmId;
        // The states false, true, true, false give unchanged, raised, unchanged, cleared: an alarm
        // not seen before counts as not raised. The key includes the device, so equal alarm ids on
        // two devices don't affect each other.
        const auto last = alarmState_.find({id, event.id});
        const bool wasRaised = last != alarmState_.end() && last->second;
        event.kind = alarm->state == wasRaised ? EventKind::AlarmUnchanged
                     : alarm->state            ? EventKind::AlarmRaised
                                               : EventKind::AlarmCleared;
        alarmState_[{id, event.id}] = alarm->state;
        event.level = std::to_string(alarm->level);
        event.name = alarm->name;
        event.value = alarm->value;
        event.text = alarm->desc;
    } else if (const auto* report = std::get_if<journal::AOReportLine>(&line.body)) {
        event.kind = EventKind::AOReport;
        event.id = report->signalId;
        event.value = Number(report->value);
    } else if (const auto* control = std::get_if<journal::ControlLine>(&line.body)) {
        event.kind = EventKind::Control;
        event.name = "code " + std::to_string(control->code);
        event.value = "result " + std::to_string(control->result);
        event.text = control->text;
    } else if (const auto* cache = std::get_if<journal::CacheLine>(&line.body)) {
        event.kind = EventKind::Cache;
        event.name = cache->from;
        event.value = "result " + std::to_string(cache->result);
        event.text = std::to_string(cache->len) + " byte(s)";
    } else if (const auto* error = std::get_if<journal::ErrorLine>(&line.body)) {
        event.kind = EventKind::Error;
        event.name = error->op;
        event.text = error->message;
    } else {
        return;  // a call the report does not show
    }
    addEvent(device, std::move(event));
}

void RunJournalBuilder::addPoll(DeviceRun& device, std::int64_t t, const journal::PollLine& poll)
{
    // A journal from before polls carried an outcome says only whether the poll published.
    OutcomeSeen seen{poll.outcome, journal::OutcomeNamed(poll.outcome)};
    if (poll.outcome.empty()) {
        seen.name = poll.published ? journal::OutcomeName(journal::Outcome::Published) : journal::kNotPublished;
        seen.outcome = poll.published ? std::optional(journal::Outcome::Published) : std::nullopt;
    }
    // Outcomes are told apart by name, so two names unknown to the vocabulary stay separate
    // entries. New ones are only appended, which keeps the indexes already stored in polls valid
    // until finish().
    auto found = std::find_if(outcomes_.begin(), outcomes_.end(),
                              [&seen](const OutcomeSeen& known) { return known.name == seen.name; });
    if (found == outcomes_.end()) {
        found = outcomes_.insert(outcomes_.end(), seen);
    }
    // "pollMs" (to the microsecond) is newer than the whole milliseconds of "ms".
    const double pollMs = poll.pollMs.value_or(static_cast<double>(poll.ms));
    device.polls.push_back(Poll{t, pollMs, static_cast<std::size_t>(found - outcomes_.begin()), Detail(poll),
                                poll.failedRegister, poll.exceptionCode, poll.exceptionName, poll.error});
}

void RunJournalBuilder::addRecord(DeviceRun& device, std::int64_t t, const journal::RecordLine& line, bool published)
{
    // Sorts a record by whether its registers could be decoded and whether it was published. Saved
    // records are held apart, because finish() uses them only for a device without published ones.
    if (!line.regs) {
        // A valid call with bytes of another layout: counted, nothing to plot.
        if (published) {
            device.otherLayoutRecords.push_back(t);
        }
        return;
    }
    const Record record{t, *line.regs, false};
    if (published) {
        device.records.push_back(record);
    } else {
        saved_[device.id].push_back(record);
        // The raw bytes are part of the key, so a stored row counts as known only if device, time
        // and content all agree. The key stays even if finish() leaves the saved record itself
        // out.
        if (line.bytes) {
            journal_.savedKeys.insert({device.id, t, ToHex(*line.bytes)});
        }
    }
}

void RunJournalBuilder::addEvent(DeviceRun& device, Event event)
{
    // The size before the push is the index the event is about to get, so these two lines can't be
    // swapped.
    device.events.push_back(journal_.events.size());
    journal_.events.push_back(std::move(event));
}

RunJournal RunJournalBuilder::finish()
{
    // Outcomes in the vocabulary's order, with the polls' indexes following them.
    std::vector<std::size_t> order(outcomes_.size());
    // Sorts positions rather than the outcomes themselves, so that the polls' old indexes can be
    // translated.
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        const std::size_t ra = OrderOf(outcomes_[a]);
        const std::size_t rb = OrderOf(outcomes_[b]);
        return ra != rb ? ra < rb : outcomes_[a].name < outcomes_[b].name;
    });
    // The inverse of the order: if the sorted order is 2, 0, 1, then newIndex is 1, 2, 0, and a
    // poll that held 0 now holds 1.
    std::vector<std::size_t> newIndex(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        newIndex[order[i]] = i;
        journal_.outcomes.push_back(outcomes_[order[i]]);
    }

    // Events by time; the devices' indexes are rebuilt after sorting.
    std::stable_sort(journal_.events.begin(), journal_.events.end(),
                     [](const Event& a, const Event& b) { return a.t < b.t; });
    for (auto& [id, device] : journal_.devices) {
        device.events.clear();
    }
    // Walking the sorted events gives each device its indexes in time order without another sort.
    for (std::size_t i = 0; i < journal_.events.size(); ++i) {
        journal_.devices[journal_.events[i].device].events.push_back(i);
    }
    for (auto& [id, device] : journal_.devices) {
        for (Poll& poll : device.polls) {
            // Each poll is translated exactly once; a second pass would map an already new index
            // again.
            poll.outcome = newIndex[poll.outcome];
        }
        // Stable, so polls with the same time keep the order of their lines.
        std::stable_sort(device.polls.begin(), device.polls.end(),
                         [](const Poll& a, const Poll& b) { return a.t < b.t; });
        // A journal cut to the history lines still plots its values.
        if (device.records.empty()) {
            device.records = saved_[id];
        }
        std::stable_sort(device.records.begin(), device.records.end(),
                         [](const Record& a, const Record& b) { return a.t < b.t; });
        std::sort(device.otherLayoutRecords.begin(), device.otherLayoutRecords.end());
    }
    // The move is explicit because a member isn't moved on return by itself; it leaves the builder
    // spent.
    return std::move(journal_);
}

}  // namespace

const char* EventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::Control:
        return "control";
    case EventKind::Cache:
        return "cache load";
    case EventKind::AlarmRaised:
        return "alarm raised";
    case EventKind::AlarmCleared:
        return "alarm cleared";
    case EventKind::AlarmUnchanged:
        return "alarm state unchanged";
    case EventKind::AOReport:
        return "AO report";
    case EventKind::Error:
        return "error";
    }
    return "?";
}

// Invalid lines are skipped and counted as long as at least one valid line remains. A file that
// can't be opened or read to its end, or that has no valid line, ends in a ReportError.
RunJournal ReadRunJournal(const std::string& path)
{
    std::ifstream in;
    try {
        in = journal::OpenJournal(path);
    } catch (const journal::JournalError& e) {
        throw ReportError(std::string("journal ") + e.what() + " (expected a file written by run --journal)");
    }
    journal::JournalReader lines(in);
    RunJournalBuilder builder;
    std::size_t count = 0;
    std::size_t invalid = 0;
    std::vector<std::size_t> firstInvalid;
    std::string firstReason;
    while (auto read = lines.next()) {
        ++count;
        if (const auto* bad = std::get_if<journal::BadLine>(&*read)) {
            // A line past the bound is no journal's: the rest of the file is not read (it may never end).
            if (bad->tooLong) {
                throw ReportError("journal " + path + ":" + std::to_string(bad->number) + ": " + bad->reason);
            }
            ++invalid;
            if (firstInvalid.size() < kInvalidLinesNamed) {
                firstInvalid.push_back(bad->number);
            }
            if (firstReason.empty()) {
                firstReason = "line " + std::to_string(bad->number) + ": " + bad->reason;
            }
            continue;
        }
        builder.add(std::get<journal::Line>(*read));
    }
    // The loop also ends when reading fails, so this comes before the count checks; otherwise a
    // failure on the first line would be reported as an empty journal.
    if (lines.failed()) {
        throw ReportError("journal " + path + ": cannot be read to its end: " + lines.failure());
    }
    if (count == 0) {
        throw ReportError("journal " + path + ": holds no line (expected JSON lines written by run --journal)");
    }
    if (count == invalid) {
        throw ReportError("journal " + path + ": no valid line in " + std::to_string(count) + " line(s), the first, " +
                          firstReason + " (expected JSON lines written by run --journal)");
    }
    RunJournal journal = builder.finish();
    // The builder sees only valid lines, so the figures on the file as a whole are filled in here.
    journal.lines = count;
    journal.invalidLines = invalid;
    journal.firstInvalid = firstInvalid;
    journal.firstInvalidReason = firstReason;
    return journal;
}

// Unlike reading a file, an empty list is no error here and gives a journal without devices.
RunJournal RunJournalOfLines(const std::vector<journal::Line>& lines)
{
    RunJournalBuilder builder;
    for (const journal::Line& line : lines) {
        builder.add(line);
    }
    RunJournal journal = builder.finish();
    journal.lines = lines.size();
    return journal;
}

// Expects a finished journal, since the saved keys have to be complete before rows are compared
// with them. Rows that can't be decoded are left out and not counted in historyRecords.
void AddHistoryRecords(RunJournal& journal, const std::vector<StoredRecord>& stored)
{
    std::set<unsigned int> changed;
    for (const StoredRecord& row : stored) {
        const auto decoded = DecodeRecord(row.bytes);
        if (!decoded || journal.savedKeys.count({row.device, row.timeMs, ToHex(row.bytes)}) != 0) {
            continue;
        }
        const bool first = journal.devices.count(row.device) == 0;
        DeviceRun& device = journal.devices[row.device];
        device.id = row.device;
        // A device known only from the history takes both ends from its first row; taking the
        // minimum with its initial value could keep a time no row has.
        device.firstLine = first ? row.timeMs : std::min(device.firstLine, row.timeMs);
        device.lastLine = first ? row.timeMs : std::max(device.lastLine, row.timeMs);
        device.records.push_back(Record{row.timeMs, decoded->regs, true});
        ++journal.historyRecords;
        changed.insert(row.device);
    }
    // Sorted once per changed device after all rows are in. At equal times the journal's records
    // stay ahead of the history's, and Summarize can again take the first and last record from the
    // ends.
    for (unsigned int id : changed) {
        auto& records = journal.devices[id].records;
        std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.t < b.t; });
    }
}

}  // namespace devhost::report
