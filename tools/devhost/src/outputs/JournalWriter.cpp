/*
 * Turns the events of a run into JSON lines and appends them to the journal file. Host calls made
 * during a poll gather in a buffer of their thread and go out in one write with the line that ends
 * the poll; other lines are written at once. Frequent lines are formatted directly through
 * JournalLineText and rare ones through jsoncpp, so a member changed in one form must be changed
 * in its twin too. The mutex covers the file, its size and the failure text, and after the first
 * failure nothing more is written.
 */
#include "outputs/JournalWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "config/Config.h"
#include "outputs/Console.h"
#include "outputs/JournalLineText.h"
#include "outputs/RegisterNames.h"
#include "format/RecordFormat.h"
#include "format/Utf8.h"
#include "hostemu/EmulatedHost.h"
#include "common/journal/LineJson.h"
#include "common/journal/Members.h"

namespace devhost {
namespace {

namespace member = journal::member;

// Adds one event's arguments by name.
struct EventFields {
    // Already holds the leading members from HostCallJson. The order of the assignments below does
    // not matter, because a Json::Value keeps its members sorted by name.
    Json::Value& line;

    void operator()(const hostemu::ev::SendSP& e) const
    {
        line[member::kId] = e.id;
        line[member::kUrgent] = e.urgent;
        journal::AddRecord(line, e.bytes);
    }
    void operator()(const hostemu::ev::Reset&) const {}
    void operator()(const hostemu::ev::CheckThreshold& e) const
    {
        line[member::kSignalId] = e.signalId;
        line[member::kSignalName] = e.signalName;
        // Goes through NumberValue because JSON has no notation for infinities and NaN.
        line[member::kValue] = journal::NumberValue(e.value);
        line[member::kCount] = e.count;
    }
    void operator()(const hostemu::ev::CheckThresholdBool& e) const
    {
        line[member::kLevel] = e.level;
        line[member::kName] = e.signalName;
        line[member::kAlarmId] = e.alarmId;
        // The value is text here, whereas CheckThreshold and CheckAOReport write a number under
        // the same name.
        line[member::kValue] = e.valueText;
        line[member::kDesc] = e.description;
        line[member::kState] = e.state;
        line[member::kN] = e.count;
    }
    void operator()(const hostemu::ev::CheckAOReport& e) const
    {
        line[member::kSignalId] = e.signalId;
        line[member::kValue] = journal::NumberValue(e.value);
    }
    void operator()(const hostemu::ev::DoBatchCheckThreshold& e) const
    {
        // The cast picks one of Json::Value's integer types, whichever type std::size_t is on the
        // platform.
        line[member::kSize] = static_cast<Json::UInt64>(e.size);
        line[member::kResult] = e.result;
    }
    void operator()(const hostemu::ev::SaveDeviceHistory& e) const { journal::AddRecord(line, e.bytes); }
    void operator()(const hostemu::ev::InitSetting& e) const
    {
        line[member::kSettings] = e.settings;
        line[member::kResult] = e.result;
    }
    void operator()(const hostemu::ev::DeviceIoControl& e) const
    {
        line[member::kCode] = e.code;
        line[member::kInLen] = e.inLen;
        line[member::kOutLen] = e.outLen;
        line[member::kResult] = e.result;
    }
    void operator()(const hostemu::ev::Init& e) const
    {
        line[member::kIndex] = e.index;
        line[member::kSettings] = e.settings;
    }
};

void AddRecordText(JournalLineText& line, const std::vector<std::uint8_t>& bytes)
{
    line.member(member::kHex).hex(bytes);
}
void AddRegistersText(JournalLineText& line, const std::vector<std::uint8_t>& bytes)
{
    // Bytes that RegistersOf gives no registers for leave the member out altogether, rather than
    // writing an empty array.
    if (const std::optional<journal::Registers> regs = journal::RegistersOf(bytes)) {
        line.member(member::kRegs).openArray();
        for (std::uint16_t word : *regs) {
            line.unsignedInteger(word);
        }
        line.close(']');
    }
}

// The same members as EventFields, formatted directly in jsoncpp's member order (byte order of the
// names). Calls made once per run (Init, InitSetting: their settings are JSON) are left to jsoncpp.
struct EventText {
    // Each overload returns true once it has written its members, and false to hand the event to
    // jsoncpp. The order of the calls is the order in the file, so a new member has to go in at
    // its sorted place.
    JournalLineText& line;

    bool operator()(const hostemu::ev::SendSP& e) const
    {
        // The record's members are written one by one, not as a group, because the id sorts
        // between the hex text and the length.
        AddRecordText(line, e.bytes);
        line.member(member::kId).integer(e.id);
        line.member(member::kLen).unsignedInteger(e.bytes.size());
        AddRegistersText(line, e.bytes);
        line.member(member::kUrgent).boolean(e.urgent);
        return true;
    }
    bool operator()(const hostemu::ev::Reset&) const { return true; }
    bool operator()(const hostemu::ev::CheckThreshold& e) const
    {
        line.member(member::kCount).integer(e.count);
        line.member(member::kSignalId).string(e.signalId);
        line.member(member::kSignalName).string(e.signalName);
        line.member(member::kValue).real(e.value);
        return true;
    }
    bool operator()(const hostemu::ev::CheckThresholdBool& e) const
    {
        line.member(member::kAlarmId).string(e.alarmId);
        line.member(member::kDesc).string(e.description);
        line.member(member::kLevel).integer(e.level);
        line.member(member::kN).integer(e.count);
        line.member(member::kName).string(e.signalName);
        line.member(member::kState).boolean(e.state);
        line.member(member::kValue).string(e.valueText);
        return true;
    }
    bool operator()(const hostemu::ev::CheckAOReport& e) const
    {
        line.member(member::kSignalId).string(e.signalId);
        line.member(member::kValue).real(e.value);
        return true;
    }
    bool operator()(const hostemu::ev::DoBatchCheckThreshold& e) const
    {
        line.member(member::kResult).boolean(e.result);
        line.member(member::kSize).unsignedInteger(e.size);
        return true;
    }
    bool operator()(const hostemu::ev::SaveDeviceHistory& e) const
    {
        AddRecordText(line, e.bytes);
        line.member(member::kLen).unsignedInteger(e.bytes.size());
        AddRegistersText(line, e.bytes);
        return true;
    }
    // Returning false makes AppendHostCallLine drop the line it began and format the event through
    // HostCallJson.
    bool operator()(const hostemu::ev::InitSetting&) const { return false; }
    bool operator()(const hostemu::ev::DeviceIoControl& e) const
    {
        line.member(member::kCode).integer(e.code);
        line.member(member::kInLen).integer(e.inLen);
        line.member(member::kOutLen).integer(e.outLen);
        line.member(member::kResult).integer(e.result);
        return true;
    }
    bool operator()(const hostemu::ev::Init&) const { return false; }
};

// Each thread formats its lines with its own writer (a writer keeps state while it writes), so polls
// on several workers format at once and only the write of a whole line is serialised.
Json::StreamWriter& ThisThreadsWriter()
{
    // Built on a thread's first use and kept until that thread ends, which saves building a writer
    // for each line.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        // An empty indentation keeps each value free of line breaks, which a format of one object
        // per line needs.
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        builder["precision"] = 9;  // enough for every float the device reports
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    return *writer;
}

// The lines of the poll under way on this thread, gathered for one write when it ends.
struct PollLines {
    const JournalWriter* journal = nullptr;  // whose poll is under way; null outside a poll
    std::string text;                        // kept between polls, so that its room is reused
};

// The buffer belongs to the thread, so it needs no lock, but a poll's start, calls and end must
// all arrive on the same thread to be gathered.
PollLines& ThisThreadsPoll()
{
    thread_local PollLines poll;
    return poll;
}

// Tells Format which members it has already written at the front, so that they do not appear
// twice.
bool IsLeadingMember(const std::string& name)
{
    return name == member::kTime || name == member::kDevice || name == member::kCall;
}

}  // namespace

// Rounds to whole microseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
double Milliseconds(double ms)
{
    return std::round(ms * 1000) / 1000;
}

JournalWriter::JournalWriter(const std::string& path) : path_(path)
{
    // An existing journal is emptied, and O_CLOEXEC keeps the descriptor out of programs that this
    // process executes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw std::runtime_error("journal " + path + ": cannot be created: " + std::strerror(errno));
    }
}

JournalWriter::~JournalWriter()
{
    close();
}

// Does nothing when repeated, so the destructor may follow an explicit call.
void JournalWriter::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    // Closing can report a write error that was held back until then. An earlier failure keeps its
    // place, since it says where the journal really stopped.
    if (::close(fd_) != 0 && failure_.empty()) {
        fail(std::strerror(errno));
    }
    // Makes later writes return early, even when closing reported an error.
    fd_ = -1;
}

std::string JournalWriter::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

// The caller holds mutex_. A failure text that is not empty also works as the switch that makes
// write() drop all later lines, so the message from a failed write appears once.
void JournalWriter::fail(const std::string& reason)
{
    failure_ = "journal " + path_ + ": cannot be written: " + reason;
    PrintError("devhost: " + failure_ + " (it ends with its last whole line)");
}

Json::Value JournalWriter::HostCallJson(const hostemu::JournalEntry& record)
{
    Json::Value line = journal::Head(record.timeMs, record.dataId, hostemu::CallName(record.event));
    std::visit(EventFields{line}, record.event);
    return line;
}

std::string JournalWriter::HostCallLine(const hostemu::JournalEntry& record)
{
    std::string text;
    AppendHostCallLine(record, text);
    return text;
}

// Appends to what `text` already holds, which is how the calls of one poll pile up in its buffer.
void JournalWriter::AppendHostCallLine(const hostemu::JournalEntry& record, std::string& text)
{
    // The constructor below writes the head of the line at once, so this mark is needed to take it
    // back when the event turns out to need jsoncpp.
    const std::size_t start = text.size();
    JournalLineText line(text, record.timeMs, record.dataId, hostemu::CallName(record.event));
    if (std::visit(EventText{line}, record.event)) {
        line.end();
    } else {
        // Cuts only the unfinished line; earlier lines in the buffer stay.
        text.resize(start);
        text += Format(HostCallJson(record));
    }
}

void JournalWriter::operator()(const event::HostCall& e)
{
    PollLines& poll = ThisThreadsPoll();
    // The buffer is shared by all JournalWriters used on this thread, so the pointer has to be
    // compared with this one. A call outside a poll is written on its own.
    if (poll.journal == this) {
        AppendHostCallLine(e.entry, poll.text);
    } else {
        write(HostCallLine(e.entry));
    }
}

void JournalWriter::operator()(const event::PollStart&)
{
    PollLines& poll = ThisThreadsPoll();
    poll.journal = this;
    // Drops whatever an unfinished poll may have left, so its calls do not end up in front of this
    // one's.
    poll.text.clear();
}

std::string JournalWriter::PollLine(const PollOutcome& poll)
{
    std::string text;
    AppendPollLine(poll, text);
    return text;
}

// Optional members are left out when they have no value, and none is written as null. PollJson
// builds the same line as a tree and has to be kept in step.
void JournalWriter::AppendPollLine(const PollOutcome& poll, std::string& text)
{
    // The members of PollJson, in jsoncpp's order.
    JournalLineText line(text, poll.startMs, poll.dataId, journal::call::kPoll);
    if (!poll.error.empty()) {
        line.member(member::kError).string(poll.error);
    }
    if (poll.exceptionCode) {
        line.member(member::kExceptionCode).integer(*poll.exceptionCode);
        line.member(member::kExceptionName).string(ExceptionName(*poll.exceptionCode));
    }
    line.member(member::kMs).integer(poll.durationMs);
    const std::string outcome = OutcomeName(poll.outcome);
    // An outcome without a name leaves the member out.
    if (!outcome.empty()) {
        line.member(member::kOutcome).string(outcome);
    }
    // The exact time to the microsecond, beside the integer duration written above as kMs.
    line.member(member::kPollMs).real(Milliseconds(poll.exactMs));
    line.member(member::kPublished).boolean(poll.published);
    if (poll.failedRegister) {
        line.member(member::kRegister).integer(*poll.failedRegister);
    }
    line.member(member::kRequests).integer(poll.requests);
    line.member(member::kResult).integer(poll.result);
    if (poll.roundTrips) {
        // The nested object follows the same sorted order, so the maximum comes first and the
        // minimum last.
        line.member(member::kRoundTrips).openObject();
        line.member(member::kMax).real(Milliseconds(poll.roundTrips->max));
        line.member(member::kMedian).real(Milliseconds(poll.roundTrips->median));
        line.member(member::kMin).real(Milliseconds(poll.roundTrips->min));
        line.close('}');
    }
    line.end();
}

void JournalWriter::operator()(const event::Poll& e)
{
    PollLines& poll = ThisThreadsPoll();
    // Without a matching PollStart on this thread there is nothing gathered, and the poll's line
    // goes out alone.
    if (poll.journal != this) {
        write(PollLine(e.outcome));
        return;
    }
    AppendPollLine(e.outcome, poll.text);
    // Ends the gathering before the write, so that later calls on this thread are written
    // directly. The text itself stays until the next PollStart clears it.
    poll.journal = nullptr;
    write(poll.text);
}

// Ends a poll with a line other than its poll line. With no poll under way the line is simply
// written, so errors outside a poll take the same path.
void JournalWriter::endPoll(const std::string& last)
{
    PollLines& poll = ThisThreadsPoll();
    if (poll.journal != this) {
        write(last);
        return;
    }
    poll.text += last;
    poll.journal = nullptr;
    write(poll.text);
}

Json::Value JournalWriter::PollJson(const PollOutcome& poll)
{
    journal::PollLine fields;
    fields.published = poll.published;
    fields.result = poll.result;
    fields.ms = poll.durationMs;
    // Rounded here as in AppendPollLine, so that both forms show the same figure.
    fields.pollMs = Milliseconds(poll.exactMs);
    fields.outcome = OutcomeName(poll.outcome);
    fields.requests = poll.requests;
    fields.failedRegister = poll.failedRegister;
    fields.error = poll.error;
    fields.exceptionCode = poll.exceptionCode;
    if (poll.exceptionCode) {
        fields.exceptionName = ExceptionName(*poll.exceptionCode);
    }
    if (poll.roundTrips) {
        fields.roundTrips =
            journal::RoundTrips{Milliseconds(poll.roundTrips->min), Milliseconds(poll.roundTrips->median),
                                Milliseconds(poll.roundTrips->max)};
    }
    Json::Value line = journal::Head(poll.startMs, poll.dataId, journal::call::kPoll);
    journal::AddPoll(line, fields);
    return line;
}

// Writes the names of a device's registers when it starts, and no line at all if RegisterNames has
// none for it.
void JournalWriter::operator()(const event::Start& e)
{
    if (const auto signals = RegisterNames(e.device.dataId, e.deviceType)) {
        Json::Value line = journal::Head(hostemu::NowUnixMs(), e.device.dataId, journal::call::kSignals);
        journal::AddSignals(line, *signals);
        write(line);
    }
}

// Stamped with the current time and written at once, even while this thread gathers a poll; the
// line can then stand before host calls that were made earlier.
void JournalWriter::operator()(const event::Cache& e)
{
    Json::Value line = journal::Head(hostemu::NowUnixMs(), e.dataId, journal::call::kCache);
    line[member::kFrom] = e.origin;
    line[member::kLen] = static_cast<Json::UInt64>(e.length);
    line[member::kResult] = e.result;
    write(line);
}

void JournalWriter::operator()(const event::Control& e)
{
    Json::Value line = journal::Head(hostemu::NowUnixMs(), e.dataId, journal::call::kControl);
    line[member::kCode] = e.code;
    line[member::kText] = e.text;
    line[member::kResult] = e.result;
    line[member::kOutLen] = static_cast<Json::UInt64>(e.output.size());
    // Output is written as hex because it may hold any bytes, which a JSON string could not carry
    // unchanged.
    line[member::kOut] = ToHex(e.output);
    write(line);
}

void JournalWriter::operator()(const event::Error& e)
{
    Json::Value line = journal::Head(hostemu::NowUnixMs(), e.dataId, journal::call::kError);
    line[member::kOp] = e.operation;
    line[member::kMessage] = e.message;
    // A RefreshStatus that threw ends its poll here, without a poll line.
    endPoll(Format(line));
}

std::string JournalWriter::Format(const Json::Value& line)
{
    // "t", "device" and "call" lead each line, so a person reading the file finds them at once;
    // the other members follow in jsoncpp's (alphabetical) order. Member names are plain ASCII.
    const Json::Value valid = ValidUtf8(line);
    Json::StreamWriter& writer = ThisThreadsWriter();
    std::ostringstream text;
    text << '{';
    // Empty for the first member and a comma from then on, across both loops below.
    const char* separator = "";
    const auto add = [&](const std::string& name, const Json::Value& value) {
        text << separator << '"' << name << "\":";
        writer.write(value, &text);
        separator = ",";
    };
    for (const char* name : {member::kTime, member::kDevice, member::kCall}) {
        if (valid.isMember(name)) {
            add(name, valid[name]);
        }
    }
    // Json::Value iterates over its members in the byte order of their names, the order that
    // EventText and AppendPollLine reproduce by hand.
    for (auto it = valid.begin(); it != valid.end(); ++it) {
        const std::string name = it.name();
        if (!IsLeadingMember(name)) {
            add(name, *it);
        }
    }
    text << "}\n";
    return text.str();
}

void JournalWriter::write(const Json::Value& line)
{
    write(Format(line));
}

// Takes one or more whole lines, each ending in a newline. The lock is held until all bytes are
// out, so lines of several threads do not mix and a poll's lines stay together.
void JournalWriter::write(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After close() or a first failure, lines are dropped silently; the failure has been reported
    // already.
    if (fd_ < 0 || !failure_.empty()) {
        return;
    }
    std::size_t done = 0;
    // The system may accept only part of the bytes, so the rest is offered again from where it
    // stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written also counts as a failure, since trying again could loop without end.
        if (n <= 0) {
            std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            // The whole lines written stay; a line cut short by a full disk is taken back.
            const std::size_t lastEnd = done > 0 ? bytes.rfind('\n', done - 1) : std::string::npos;
            // With two lines of 5 bytes and 7 bytes written, the last newline is at 4, so 5 bytes
            // are whole and the file is cut back by 2. With exactly 5 written nothing is cut. The
            // test for zero above keeps done - 1 from wrapping round.
            const std::size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
            // During the loop size_ still holds the file's length before this call, so adding the
            // whole lines gives the length to keep.
            if (whole < done && ::ftruncate(fd_, static_cast<off_t>(size_ + whole)) != 0) {
                reason += "; its last line is cut short";
            }
            size_ += whole;
            fail(reason);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // Counted only once all bytes are out, because the cut above measures from the start of the
    // current write.
    size_ += bytes.size();
}

}  // namespace devhost
