#include "outputs/JournalWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "outputs/Console.h"
#include "format/RecordFormat.h"
#include "format/Utf8.h"
#include "hostemu/EmulatedHost.h"

namespace devhost {
namespace {

Json::Value Head(std::int64_t timeMs, unsigned int dataId, const char* call)
{
    Json::Value line(Json::objectValue);
    line["t"] = static_cast<Json::Int64>(timeMs);
    line["device"] = dataId;
    line["call"] = call;
    return line;
}

// "len", "hex" and, for a whole record, "regs".
void AddBytes(Json::Value& line, const std::vector<std::uint8_t>& bytes)
{
    line["len"] = static_cast<Json::UInt>(bytes.size());
    line["hex"] = ToHex(bytes);
    if (const auto record = DecodeRecord(bytes)) {
        Json::Value regs(Json::arrayValue);
        for (std::uint16_t word : record->regs) {
            regs.append(word);
        }
        line["regs"] = regs;
    }
}

// Adds one event's arguments by name.
struct EventFields {
    Json::Value& line;

    void operator()(const hostemu::ev::SendSP& e) const
    {
        line["id"] = e.id;
        line["urgent"] = e.urgent;
        AddBytes(line, e.bytes);
    }
    void operator()(const hostemu::ev::Reset&) const {}
    void operator()(const hostemu::ev::CheckThreshold& e) const
    {
        line["signalId"] = e.signalId;
        line["signalName"] = e.signalName;
        line["value"] = e.value;
        line["count"] = e.count;
    }
    void operator()(const hostemu::ev::CheckThresholdBool& e) const
    {
        line["level"] = e.level;
        line["name"] = e.signalName;
        line["alarmId"] = e.alarmId;
        line["value"] = e.valueText;
        line["desc"] = e.description;
        line["state"] = e.state;
        line["n"] = e.count;
    }
    void operator()(const hostemu::ev::CheckAOReport& e) const
    {
        line["signalId"] = e.signalId;
        line["value"] = e.value;
    }
    void operator()(const hostemu::ev::DoBatchCheckThreshold& e) const
    {
        line["size"] = static_cast<Json::UInt64>(e.size);
        line["result"] = e.result;
    }
    void operator()(const hostemu::ev::SaveDeviceHistory& e) const { AddBytes(line, e.bytes); }
    void operator()(const hostemu::ev::InitSetting& e) const
    {
        line["settings"] = e.settings;
        line["result"] = e.result;
    }
    void operator()(const hostemu::ev::DeviceIoControl& e) const
    {
        line["code"] = e.code;
        line["inLen"] = e.inLen;
        line["outLen"] = e.outLen;
        line["result"] = e.result;
    }
    void operator()(const hostemu::ev::Init& e) const
    {
        line["index"] = e.index;
        line["settings"] = e.settings;
    }
};

}  // namespace

double Milliseconds(double ms)
{
    return std::round(ms * 1000) / 1000;
}

JournalWriter::JournalWriter(const std::string& path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw std::runtime_error("journal " + path + ": cannot be created: " + std::strerror(errno));
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 9;  // enough for every float the device reports
    writer_.reset(builder.newStreamWriter());
}

JournalWriter::~JournalWriter()
{
    close();
}

void JournalWriter::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    if (::close(fd_) != 0 && failure_.empty()) {
        fail(std::strerror(errno));
    }
    fd_ = -1;
}

std::string JournalWriter::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void JournalWriter::fail(const std::string& reason)
{
    failure_ = "journal " + path_ + ": cannot be written: " + reason;
    PrintError("devhost: " + failure_ + " (it ends with its last whole line)");
}

Json::Value JournalWriter::HostCallJson(const hostemu::JournalEntry& record)
{
    Json::Value line = Head(record.timeMs, record.dataId, hostemu::CallName(record.event));
    std::visit(EventFields{line}, record.event);
    return line;
}

void JournalWriter::operator()(const event::HostCall& e)
{
    write(HostCallJson(e.entry));
}

void JournalWriter::operator()(const event::Poll& e)
{
    const PollOutcome& poll = e.outcome;
    Json::Value line = Head(poll.startMs, poll.dataId, "poll");
    line["published"] = poll.published;
    line["result"] = poll.result;
    line["ms"] = static_cast<Json::Int64>(poll.durationMs);
    line["pollMs"] = Milliseconds(poll.exactMs);
    line["outcome"] = OutcomeName(poll.outcome);
    line["requests"] = poll.requests;
    if (poll.failedRegister) {
        line["register"] = *poll.failedRegister;
    }
    if (!poll.error.empty()) {
        line["error"] = poll.error;
    }
    if (poll.exceptionCode) {
        line["exceptionCode"] = *poll.exceptionCode;
        line["exceptionName"] = ExceptionName(*poll.exceptionCode);
    }
    if (poll.roundTrips) {
        Json::Value rtt(Json::objectValue);
        rtt["min"] = Milliseconds(poll.roundTrips->min);
        rtt["median"] = Milliseconds(poll.roundTrips->median);
        rtt["max"] = Milliseconds(poll.roundTrips->max);
        line["rtt_ms"] = rtt;
    }
    write(line);
}

void JournalWriter::operator()(const event::Cache& e)
{
    Json::Value line = Head(hostemu::NowUnixMs(), e.dataId, "cache");
    line["from"] = e.origin;
    line["len"] = static_cast<Json::UInt64>(e.length);
    line["result"] = e.result;
    write(line);
}

void JournalWriter::operator()(const event::Control& e)
{
    Json::Value line = Head(hostemu::NowUnixMs(), e.dataId, "control");
    line["code"] = e.code;
    line["text"] = e.text;
    line["result"] = e.result;
    line["outLen"] = static_cast<Json::UInt64>(e.output.size());
    line["out"] = ToHex(e.output);
    write(line);
}

void JournalWriter::operator()(const event::Error& e)
{
    Json::Value line = Head(hostemu::NowUnixMs(), e.dataId, "error");
    line["op"] = e.operation;
    line["message"] = e.message;
    write(line);
}

std::string JournalWriter::format(const Json::Value& line)
{
    // "t", "device" and "call" lead each line, so a person reading the file finds them at once;
    // the other members follow in jsoncpp's (alphabetical) order.
    Json::Value rest = ValidUtf8(line);
    std::ostringstream text;
    text << '{';
    const char* separator = "";
    for (const char* key : {"t", "device", "call"}) {
        if (rest.isMember(key)) {
            text << separator << '"' << key << "\":";
            writer_->write(rest[key], &text);
            rest.removeMember(key);
            separator = ",";
        }
    }
    std::ostringstream others;
    writer_->write(rest, &others);
    const std::string body = others.str();
    if (body.size() > 2) {
        text << separator << body.substr(1, body.size() - 2);
    }
    text << "}\n";
    return text.str();
}

void JournalWriter::write(const Json::Value& line)
{
    // The stream writer keeps state while it writes, so it is used under the lock as well.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || !failure_.empty()) {
        return;
    }
    const std::string bytes = format(line);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            // A line cut short by a full disk is taken back, so that every line stays whole.
            if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
                reason += "; its last line is cut short";
            }
            fail(reason);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += bytes.size();
}

}  // namespace devhost
