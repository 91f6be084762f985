#include "report/RunJournal.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include <json/reader.h>

namespace devhost::report {
namespace {

// Outcomes in the order a reader expects them: success first, then the ones that are no fault of
// the link, then the failures from the first step of a poll to the last.
const char* const kOutcomeOrder[] = {"published", "held-off",  "not-configured", "invalid-address",
                                     "refused",   "connect-timeout", "no-reply", "exception",
                                     "closed",    "bad-reply", "no-descriptor", "failed", kOutcomeUnknown};
constexpr std::size_t kInvalidLinesNamed = 5;

std::size_t OrderOf(const std::string& outcome)
{
    const auto* end = std::end(kOutcomeOrder);
    return static_cast<std::size_t>(std::find(std::begin(kOutcomeOrder), end, outcome) - std::begin(kOutcomeOrder));
}

// A member as text: strings as they are, numbers and booleans written out, anything else empty.
std::string Text(const Json::Value& value)
{
    if (value.isString()) {
        return value.asString();
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    if (value.isIntegral()) {
        return value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
    }
    if (value.isDouble()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", value.asDouble());
        return text;
    }
    return "";
}

// "register 60, exception 2 (ILLEGAL DATA ADDRESS), <library text>, 3 request(s)" from the members
// a poll line has when it failed; empty for a journal without them.
std::string Detail(const Json::Value& line)
{
    std::string detail;
    const auto add = [&detail](const std::string& part) { detail += (detail.empty() ? "" : ", ") + part; };
    if (line.isMember("register")) {
        add("register " + Text(line["register"]));
    }
    if (line.isMember("exceptionCode")) {
        add("exception " + Text(line["exceptionCode"]) +
            (line.isMember("exceptionName") ? " (" + Text(line["exceptionName"]) + ")" : ""));
    }
    if (line.isMember("error") && !Text(line["error"]).empty()) {
        add(Text(line["error"]));
    }
    if (!detail.empty() && line.isMember("requests")) {
        add(Text(line["requests"]) + " request(s)");
    }
    return detail;
}

// Builds the journal line by line; `false` from add() marks an invalid line.
class JournalReader {
public:
    bool add(const Json::Value& line);
    RunJournal finish();

private:
    bool addPoll(DeviceRun& device, std::int64_t t, const Json::Value& line);
    bool addRecord(DeviceRun& device, std::int64_t t, const Json::Value& line, bool published);
    void addEvent(DeviceRun& device, Event event);

    RunJournal journal_;
    std::vector<std::string> outcomeNames_;  // in order of first appearance, as Poll::outcome counts
    std::map<unsigned int, std::vector<Record>> saved_;  // SaveDeviceHistory records per device
    std::map<std::pair<unsigned int, std::string>, bool> alarmState_;  // last state by device and alarm id
};

bool JournalReader::add(const Json::Value& line)
{
    if (!line.isObject() || !line["t"].isIntegral() || !line["device"].isUInt() || !line["call"].isString()) {
        return false;
    }
    const std::int64_t t = line["t"].asInt64();
    const unsigned int id = line["device"].asUInt();
    const std::string call = line["call"].asString();
    const bool first = journal_.devices.count(id) == 0;
    DeviceRun& device = journal_.devices[id];
    if (first) {
        device.id = id;
        device.firstLine = t;
        device.lastLine = t;
    }
    device.firstLine = std::min(device.firstLine, t);
    device.lastLine = std::max(device.lastLine, t);

    if (call == "poll") {
        return addPoll(device, t, line);
    }
    if (call == "SendSP" || call == "SaveDeviceHistory") {
        return addRecord(device, t, line, call == "SendSP");
    }
    Event event;
    event.t = t;
    event.device = id;
    if (call == "CheckThresholdBool") {
        if (!line["state"].isBool()) {
            return false;
        }
        // A raise is a state true after none or false, a clear a state false after true.
        const bool raised = line["state"].asBool();
        event.id = Text(line["alarmId"]);
        const auto last = alarmState_.find({id, event.id});
        const bool wasRaised = last != alarmState_.end() && last->second;
        event.kind = raised == wasRaised ? EventKind::AlarmUnchanged
                     : raised            ? EventKind::AlarmRaised
                                         : EventKind::AlarmCleared;
        alarmState_[{id, event.id}] = raised;
        event.level = Text(line["level"]);
        event.name = Text(line["name"]);
        event.value = Text(line["value"]);
        event.text = Text(line["desc"]);
    } else if (call == "CheckAOReport") {
        event.kind = EventKind::AOReport;
        event.id = Text(line["signalId"]);
        event.value = Text(line["value"]);
    } else if (call == "control") {
        event.kind = EventKind::Control;
        event.name = "code " + Text(line["code"]);
        event.value = "result " + Text(line["result"]);
        event.text = Text(line["text"]);
    } else if (call == "cache") {
        event.kind = EventKind::Cache;
        event.name = Text(line["from"]);
        event.value = "result " + Text(line["result"]);
        event.text = Text(line["len"]) + " byte(s)";
    } else if (call == "error") {
        event.kind = EventKind::Error;
        event.name = Text(line["op"]);
        event.text = Text(line["message"]);
    } else {
        return true;  // a call the report does not show
    }
    addEvent(device, std::move(event));
    return true;
}

bool JournalReader::addPoll(DeviceRun& device, std::int64_t t, const Json::Value& line)
{
    const Json::Value& published = line["published"];
    const Json::Value& ms = line["ms"];
    const Json::Value& outcome = line["outcome"];
    if (!published.isBool() || !ms.isNumeric() || !(outcome.isNull() || outcome.isString())) {
        return false;
    }
    // A journal from before polls carried an outcome says only whether the poll published.
    const std::string name = outcome.isString() ? outcome.asString()
                             : published.asBool() ? "published"
                                                  : kOutcomeUnknown;
    auto found = std::find(outcomeNames_.begin(), outcomeNames_.end(), name);
    if (found == outcomeNames_.end()) {
        found = outcomeNames_.insert(outcomeNames_.end(), name);
    }
    // "pollMs" (to the microsecond) is newer than the whole milliseconds of "ms".
    const double pollMs = line["pollMs"].isNumeric() ? line["pollMs"].asDouble() : ms.asDouble();
    device.polls.push_back(Poll{t, pollMs, static_cast<std::size_t>(found - outcomeNames_.begin()), Detail(line)});
    return true;
}

bool JournalReader::addRecord(DeviceRun& device, std::int64_t t, const Json::Value& line, bool published)
{
    if (!line["hex"].isString()) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = FromHex(line["hex"].asString());
    } catch (const std::invalid_argument&) {
        return false;
    }
    const auto decoded = DecodeRecord(bytes);
    if (!decoded) {
        return true;  // a valid call with bytes that are no record: nothing to plot
    }
    const Record record{t, decoded->regs, false};
    if (published) {
        device.records.push_back(record);
    } else {
        saved_[device.id].push_back(record);
        journal_.savedKeys.insert({device.id, t, ToHex(bytes)});
    }
    return true;
}

void JournalReader::addEvent(DeviceRun& device, Event event)
{
    device.events.push_back(journal_.events.size());
    journal_.events.push_back(std::move(event));
}

RunJournal JournalReader::finish()
{
    // Outcome names in reading order, with the polls' indexes following them.
    std::vector<std::size_t> order(outcomeNames_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        const std::size_t ra = OrderOf(outcomeNames_[a]);
        const std::size_t rb = OrderOf(outcomeNames_[b]);
        return ra != rb ? ra < rb : outcomeNames_[a] < outcomeNames_[b];
    });
    std::vector<std::size_t> newIndex(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        newIndex[order[i]] = i;
        journal_.outcomes.push_back(outcomeNames_[order[i]]);
    }

    // Events by time; the devices' indexes are rebuilt after sorting.
    std::stable_sort(journal_.events.begin(), journal_.events.end(),
                     [](const Event& a, const Event& b) { return a.t < b.t; });
    for (auto& [id, device] : journal_.devices) {
        device.events.clear();
    }
    for (std::size_t i = 0; i < journal_.events.size(); ++i) {
        journal_.devices[journal_.events[i].device].events.push_back(i);
    }
    for (auto& [id, device] : journal_.devices) {
        for (Poll& poll : device.polls) {
            poll.outcome = newIndex[poll.outcome];
        }
        std::stable_sort(device.polls.begin(), device.polls.end(),
                         [](const Poll& a, const Poll& b) { return a.t < b.t; });
        // A journal cut to the history lines still plots its values.
        if (device.records.empty()) {
            device.records = saved_[id];
        }
        std::stable_sort(device.records.begin(), device.records.end(),
                         [](const Record& a, const Record& b) { return a.t < b.t; });
    }
    return std::move(journal_);
}

}  // namespace

const char* EventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::Control: return "control";
    case EventKind::Cache: return "cache load";
    case EventKind::AlarmRaised: return "alarm raised";
    case EventKind::AlarmCleared: return "alarm cleared";
    case EventKind::AlarmUnchanged: return "alarm state unchanged";
    case EventKind::AOReport: return "AO report";
    case EventKind::Error: return "error";
    }
    return "?";
}

RunJournal ReadRunJournal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ReportError("journal " + path + ": cannot be read (expected a file written by run --journal)");
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
    JournalReader reader;
    std::size_t lines = 0;
    std::size_t invalid = 0;
    std::vector<std::size_t> firstInvalid;
    std::string text;
    std::size_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        ++lines;
        Json::Value line;
        if (!parser->parse(text.data(), text.data() + text.size(), &line, nullptr) || !reader.add(line)) {
            ++invalid;
            if (firstInvalid.size() < kInvalidLinesNamed) {
                firstInvalid.push_back(number);
            }
        }
    }
    if (in.bad()) {
        throw ReportError("journal " + path + ": read error");
    }
    if (lines == invalid) {
        throw ReportError("journal " + path + ": no valid line in " + std::to_string(lines) +
                          " line(s) (expected JSON lines written by run --journal)");
    }
    RunJournal journal = reader.finish();
    journal.lines = lines;
    journal.invalidLines = invalid;
    journal.firstInvalid = firstInvalid;
    return journal;
}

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
        device.firstLine = first ? row.timeMs : std::min(device.firstLine, row.timeMs);
        device.lastLine = first ? row.timeMs : std::max(device.lastLine, row.timeMs);
        device.records.push_back(Record{row.timeMs, decoded->regs, true});
        ++journal.historyRecords;
        changed.insert(row.device);
    }
    for (unsigned int id : changed) {
        auto& records = journal.devices[id].records;
        std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.t < b.t; });
    }
}

}  // namespace devhost::report
