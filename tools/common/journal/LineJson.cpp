/*
 * Turns a parsed JSON object into a typed Line, and builds such objects from typed values. LineOf
 * first reads "t", "device" and "call", then lets the call's name choose the function that fills
 * the body. Those functions ask a Members for one member at a time; it picks the Take overload by
 * the type of the field, keeps the first fault and words it with the matching KindOf. Reading and
 * writing share the member names and NonFiniteName, so a NaN or infinity written by NumberValue
 * reads back.
 */
#include "common/journal/LineJson.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/journal/Hex.h"
#include "common/journal/Members.h"

namespace journal {
namespace {

// An integer member that must lie in [kMin, kMax]: a time, a duration.
template <std::int64_t kMin, std::int64_t kMax>
struct Bounded {
    std::int64_t value = 0;
};
using TimeMs = Bounded<kMinTimeMs, kMaxTimeMs>;
using DurationMs = Bounded<0, kMaxTimeMs>;

// Each kind of member: whether the value is of it, and then the value.
template <typename T, typename Is, typename As>
bool TakeIf(const Json::Value& value, T& out, Is is, As as)
{
    // Tested before the conversion because jsoncpp's conversions throw on a value they cannot
    // convert; on a mismatch out stays as it was.
    if (!(value.*is)()) {
        return false;
    }
    out = static_cast<T>((value.*as)());
    return true;
}
bool Take(const Json::Value& value, bool& out)
{
    return TakeIf(value, out, &Json::Value::isBool, &Json::Value::asBool);
}
// jsoncpp's isInt goes by value and not by spelling: 5.0 passes as 5, while 5.5 or a number beyond
// int is refused.
bool Take(const Json::Value& value, int& out)
{
    return TakeIf(value, out, &Json::Value::isInt, &Json::Value::asInt);
}
template <std::int64_t kMin, std::int64_t kMax>
bool Take(const Json::Value& value, Bounded<kMin, kMax>& out)
{
    return value.isInt64() && value.asInt64() >= kMin && value.asInt64() <= kMax &&
           TakeIf(value, out.value, &Json::Value::isInt64, &Json::Value::asInt64);
}
bool Take(const Json::Value& value, std::uint32_t& out)
{
    return TakeIf(value, out, &Json::Value::isUInt, &Json::Value::asUInt);
}
bool Take(const Json::Value& value, std::uint64_t& out)
{
    return TakeIf(value, out, &Json::Value::isUInt64, &Json::Value::asUInt64);
}
bool Take(const Json::Value& value, double& out)
{
    // Of the strings only these three exact spellings pass; "nan" or "12" is refused. The
    // comparison is by name because a NaN does not even equal itself.
    if (value.isString()) {
        for (const double nonFinite :
             {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity()}) {
            if (value.asString() == NonFiniteName(nonFinite)) {
                out = nonFinite;
                return true;
            }
        }
        return false;
    }
    return TakeIf(value, out, &Json::Value::isNumeric, &Json::Value::asDouble);
}
// A value a device reported; older journals wrote a NaN as null.
struct ReportedNumber {
    // A reference, so that Take writes straight into the line's field. Having a type of its own
    // keeps null refused for plain doubles such as "pollMs".
    double& value;
};
bool Take(const Json::Value& value, ReportedNumber& out)
{
    if (value.isNull()) {
        out.value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return Take(value, out.value);
}
bool Take(const Json::Value& value, std::string& out)
{
    return TakeIf(value, out, &Json::Value::isString, &Json::Value::asString);
}
bool Take(const Json::Value& value, Registers& out)
{
    if (!value.isArray() || value.size() != kRegisterCount) {
        return false;
    }
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (!value[i].isUInt() || value[i].asUInt() > 65535) {
            return false;
        }
        out[i] = static_cast<std::uint16_t>(value[i].asUInt());
    }
    return true;
}
// The names of a signals line: an object from register numbers ("52") to names.
bool Take(const Json::Value& value, std::map<int, std::string>& out)
{
    if (!value.isObject()) {
        return false;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string key = it.name();
        // At most five digits, so std::stoi below can neither overflow nor throw.
        if (key.empty() || key.size() > 5 || key.find_first_not_of("0123456789") != std::string::npos ||
            !it->isString()) {
            return false;
        }
        const int reg = std::stoi(key);
        // Turning the number back into text refuses leading zeros: "052" gives 52, then "52",
        // which differs from the key. One register therefore cannot appear under two spellings.
        if (reg < kFirstRegister || reg > kLastRegister || std::to_string(reg) != key) {
            return false;
        }
        out[reg] = it->asString();
    }
    return true;
}
bool Take(const Json::Value& value, RoundTrips& out)
{
    // A missing member reads as null through the const operator[], and null is not a number here,
    // so all three must be there.
    return value.isObject() && Take(value[member::kMin], out.min) && Take(value[member::kMedian], out.median) &&
           Take(value[member::kMax], out.max);
}

// The argument serves only to choose the overload; its value is ignored. A type given to Members
// needs both a Take and a KindOf, declared above that class, since for built-in and standard types
// its templates find only overloads declared before them.
const char* KindOf(bool)
{
    return "true or false";
}
const char* KindOf(int)
{
    return "an integer";
}
template <std::int64_t kMin, std::int64_t kMax>
std::string KindOf(const Bounded<kMin, kMax>&)
{
    return "an integer " + std::to_string(kMin) + ".." + std::to_string(kMax);
}
const char* KindOf(std::uint32_t)
{
    return "an integer 0..4294967295";
}
const char* KindOf(std::uint64_t)
{
    return "an integer 0 or more";
}
const char* KindOf(double)
{
    return "a number, \"NaN\", \"Infinity\" or \"-Infinity\"";
}
const char* KindOf(const ReportedNumber&)
{
    return KindOf(0.0);
}
const char* KindOf(const std::string&)
{
    return "a string";
}
const char* KindOf(const Registers&)
{
    return "26 integers 0..65535";
}
std::string KindOf(const std::map<int, std::string>&)
{
    return "an object of register numbers " + std::to_string(kFirstRegister) + ".." + std::to_string(kLastRegister) +
           " to strings";
}
const char* KindOf(const RoundTrips&)
{
    return "an object of numbers \"min\", \"median\", \"max\"";
}

// Reads the members of one line; the first that is missing or of the wrong kind is its fault.
class Members {
public:
    // Keeps a reference to the line, so the JSON value must outlive this object. An empty call
    // leaves the prefix out of the fault.
    Members(const Json::Value& line, std::string call) : line_(line), call_(std::move(call)) {}

    template <typename T>
    void need(const char* name, T& out)
    {
        if (!line_.isMember(name)) {
            fail(name, "missing");
        } else {
            may(name, out);
        }
    }
    template <typename T>
    void may(const char* name, T& out)
    {
        const Json::Value* value = line_.find(name, name + std::char_traits<char>::length(name));
        // Once there is a fault, later members are not read and keep their defaults, so fault()
        // must be checked before the filled fields are used.
        if (value != nullptr && fault_.empty() && !Take(*value, out)) {
            fail(name, std::string("expected ") + KindOf(out));
        }
    }
    // Chosen over the plain form for an optional field. An absent member leaves it empty; a
    // present one is emplaced before it is read, so after a fault it can hold a default value.
    template <typename T>
    void may(const char* name, std::optional<T>& out)
    {
        if (line_.isMember(name)) {
            may(name, out.emplace());
        }
    }
    void fail(const char* name, const std::string& why)
    {
        if (fault_.empty()) {
            // With call "poll" and name "ms" this gives: poll: "ms": missing. With no call it
            // starts at the name: "t": missing.
            fault_ = (call_.empty() ? "" : call_ + ": ") + "\"" + name + "\": " + why;
        }
    }
    const std::string& fault() const { return fault_; }

private:
    const Json::Value& line_;
    std::string call_;
    std::string fault_;
};

// The order of these calls decides which fault is reported when several members are bad:
// "published" comes before "ms", whatever their order in the journal.
PollLine Poll(Members& m)
{
    PollLine poll;
    m.need(member::kPublished, poll.published);
    DurationMs ms;
    m.need(member::kMs, ms);
    poll.ms = ms.value;
    m.may(member::kResult, poll.result);
    m.may(member::kPollMs, poll.pollMs);
    m.may(member::kOutcome, poll.outcome);
    m.may(member::kRequests, poll.requests);
    m.may(member::kRegister, poll.failedRegister);
    m.may(member::kError, poll.error);
    m.may(member::kExceptionCode, poll.exceptionCode);
    m.may(member::kExceptionName, poll.exceptionName);
    m.may(member::kRoundTrips, poll.roundTrips);
    return poll;
}

RecordLine Record(Members& m, const Json::Value& line)
{
    RecordLine record;
    std::string hex;
    m.may(member::kHex, hex);
    m.may(member::kRegs, record.regs);
    // Decoding waits until "hex" is known to be there and to be a string; otherwise FromHex would
    // run on the empty default.
    if (line.isMember(member::kHex) && m.fault().empty()) {
        try {
            record.bytes = FromHex(hex);
        } catch (const std::invalid_argument& e) {
            m.fail(member::kHex, e.what());
        }
    }
    // Also reached when decoding failed, but fail() keeps the first fault, so the decoder's reason
    // is the one reported.
    if (!record.bytes && !record.regs) {
        m.fail(member::kHex, "missing (a record needs its \"hex\" or its \"regs\")");
    }
    // Registers given in the journal win over derived ones; a line with just "hex" gets them from
    // its bytes when those form one record.
    if (!record.regs && record.bytes) {
        record.regs = RegistersOf(*record.bytes);
    }
    return record;
}

AlarmLine Alarm(Members& m)
{
    AlarmLine alarm;
    m.need(member::kState, alarm.state);
    m.may(member::kLevel, alarm.level);
    m.may(member::kName, alarm.name);
    m.may(member::kAlarmId, alarm.alarmId);
    m.may(member::kValue, alarm.value);
    m.may(member::kDesc, alarm.desc);
    m.may(member::kN, alarm.n);
    return alarm;
}

AOReportLine AOReport(Members& m)
{
    AOReportLine report;
    m.may(member::kSignalId, report.signalId);
    // Lets a null through as NaN; a missing "value" leaves the 0 that AOReportLine starts with.
    ReportedNumber value{report.value};
    m.may(member::kValue, value);
    return report;
}

ControlLine Control(Members& m)
{
    ControlLine control;
    m.may(member::kCode, control.code);
    m.may(member::kText, control.text);
    m.may(member::kResult, control.result);
    return control;
}

CacheLine Cache(Members& m)
{
    CacheLine cache;
    m.may(member::kFrom, cache.from);
    m.may(member::kLen, cache.len);
    m.may(member::kResult, cache.result);
    return cache;
}

ErrorLine Error(Members& m)
{
    ErrorLine error;
    m.may(member::kOp, error.op);
    m.may(member::kMessage, error.message);
    return error;
}

SignalsLine Signals(Members& m)
{
    SignalsLine signals;
    m.may(member::kFile, signals.file);
    m.need(member::kNames, signals.names);
    return signals;
}

}  // namespace

std::variant<Line, BadLine> LineOf(const Json::Value& value, std::size_t number)
{
    if (!value.isObject()) {
        return BadLine{number, "not a JSON object", false, false, std::nullopt};
    }
    Line line;
    line.number = number;
    Members head(value, "");
    TimeMs t;
    head.need(member::kTime, t);
    line.t = t.value;
    head.need(member::kDevice, line.device);
    head.need(member::kCall, line.call);
    // The call's name picks what to read next, so a bad head ends the reading here, with no
    // LineHead to return.
    if (!head.fault().empty()) {
        return BadLine{number, head.fault(), false, false, std::nullopt};
    }
    Members m(value, line.call);
    if (line.call == call::kPoll) {
        line.body = Poll(m);
    } else if (line.call == call::kSendSP || line.call == call::kSaveDeviceHistory) {
        line.body = Record(m, value);
    } else if (line.call == call::kCheckThresholdBool) {
        line.body = Alarm(m);
    } else if (line.call == call::kCheckAOReport) {
        line.body = AOReport(m);
    } else if (line.call == call::kControl) {
        line.body = Control(m);
    } else if (line.call == call::kCache) {
        line.body = Cache(m);
    } else if (line.call == call::kError) {
        line.body = Error(m);
    } else if (line.call == call::kSignals) {
        line.body = Signals(m);
    } else {
        // A call not listed above still makes a good line, so a journal with further kinds of
        // calls stays readable.
        line.body = OtherLine{};
    }
    // The body filled so far is dropped, but the time, device and call were readable and go along,
    // so the caller can still place the line.
    if (!m.fault().empty()) {
        return BadLine{number, m.fault(), false, false, LineHead{line.t, line.device, line.call}};
    }
    return line;
}

Json::Value Head(std::int64_t t, std::uint32_t device, const char* call)
{
    Json::Value line(Json::objectValue);
    line[member::kTime] = static_cast<Json::Int64>(t);
    line[member::kDevice] = device;
    line[member::kCall] = call;
    return line;
}

void AddPoll(Json::Value& line, const PollLine& poll)
{
    line[member::kPublished] = poll.published;
    line[member::kResult] = poll.result;
    line[member::kMs] = static_cast<Json::Int64>(poll.ms);
    // Left out when empty rather than written as 0, so a reader can tell an absent time from a
    // zero one.
    if (poll.pollMs) {
        line[member::kPollMs] = NumberValue(*poll.pollMs);
    }
    if (!poll.outcome.empty()) {
        line[member::kOutcome] = poll.outcome;
    }
    line[member::kRequests] = poll.requests;
    if (poll.failedRegister) {
        line[member::kRegister] = *poll.failedRegister;
    }
    if (!poll.error.empty()) {
        line[member::kError] = poll.error;
    }
    if (poll.exceptionCode) {
        line[member::kExceptionCode] = *poll.exceptionCode;
        line[member::kExceptionName] = poll.exceptionName;
    }
    if (poll.roundTrips) {
        Json::Value rtt(Json::objectValue);
        rtt[member::kMin] = NumberValue(poll.roundTrips->min);
        rtt[member::kMedian] = NumberValue(poll.roundTrips->median);
        rtt[member::kMax] = NumberValue(poll.roundTrips->max);
        line[member::kRoundTrips] = rtt;
    }
}

void AddRecord(Json::Value& line, const std::vector<std::uint8_t>& bytes)
{
    line[member::kLen] = static_cast<Json::UInt>(bytes.size());
    line[member::kHex] = ToHex(bytes);
    if (const std::optional<Registers> regs = RegistersOf(bytes)) {
        Json::Value words(Json::arrayValue);
        for (std::uint16_t word : *regs) {
            words.append(word);
        }
        line[member::kRegs] = words;
    }
}

void AddSignals(Json::Value& line, const SignalsLine& signals)
{
    line[member::kFile] = signals.file;
    // Made an object from the start, so that a device without names gives {} and not null, which
    // Take would refuse.
    Json::Value names(Json::objectValue);
    for (const auto& [reg, name] : signals.names) {
        names[std::to_string(reg)] = name;
    }
    line[member::kNames] = names;
}

const char* NonFiniteName(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    return nullptr;
}

Json::Value NumberValue(double value)
{
    // A finite 1.5 stays the number 1.5, while an infinite value becomes the string "Infinity".
    if (const char* name = NonFiniteName(value)) {
        return name;
    }
    return value;
}

}  // namespace journal
