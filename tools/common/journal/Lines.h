#pragma once
// One journal line, typed: what a reader takes from it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/journal/Bounds.h"
#include "common/journal/Record.h"

namespace journal {

struct RoundTrips {
    double min = 0;
    double median = 0;
    double max = 0;
};

// "poll": one RefreshStatus call devhost made.
struct PollLine {
    bool published = false;        // the device called SendSP during the call
    int result = 0;                // what RefreshStatus returned
    std::int64_t ms = 0;           // its duration in whole milliseconds
    std::optional<double> pollMs;  // the same to the microsecond (newer journals)
    std::string outcome;           // its outcome's name (see OutcomeNamed); empty in a journal from before outcomes
    int requests = 0;              // read requests sent
    std::optional<int> failedRegister;  // the register whose request failed
    std::string error;                  // the library's text, for failures
    std::optional<int> exceptionCode;
    std::string exceptionName;
    std::optional<RoundTrips> roundTrips;  // of the requests that got a reply
};

// "SendSP" or "SaveDeviceHistory": a record the device handed to the host.
struct RecordLine {
    std::optional<std::vector<std::uint8_t>> bytes;  // "hex"
    std::optional<Registers> regs;                   // "regs", or those of the bytes when they are one record
};

// "CheckThresholdBool": the state of one alarm entry, reported each round.
struct AlarmLine {
    int level = 0;
    std::string name;
    std::string alarmId;
    std::string value;  // the value as the device wrote it
    std::string desc;
    bool state = false;
    int n = 0;
};

// "CheckAOReport"
struct AOReportLine {
    std::string signalId;
    double value = 0;
};

// "control": a DeviceIoControl devhost sent.
struct ControlLine {
    int code = 0;
    std::string text;
    int result = 0;
};

// "cache": a LoadFromCache devhost made.
struct CacheLine {
    std::string from;
    std::uint64_t len = 0;
    int result = 0;
};

// "error": a device operation threw and the device was dropped.
struct ErrorLine {
    std::string op;
    std::string message;
};

// "signals": the names the device's signal-ID file gives registers ("reg52=...,Output current").
struct SignalsLine {
    std::string file;                  // as the device finds it, relative to the run's workdir
    std::map<int, std::string> names;  // by register, kFirstRegister..kLastRegister
};

// Any other call (Init, Reset, CheckThreshold, ...): its name is all a reader takes.
struct OtherLine {};

struct Line {
    std::size_t number = 0;  // counted from 1
    std::int64_t t = 0;      // Unix time in milliseconds
    std::uint32_t device = 0;
    std::string call;
    std::variant<PollLine, RecordLine, AlarmLine, AOReportLine, ControlLine, CacheLine, ErrorLine, SignalsLine,
                 OtherLine>
        body;
};

// The first members of a line, which say whose and what it is.
struct LineHead {
    std::int64_t t = 0;
    std::uint32_t device = 0;
    std::string call;
};

// A line that is no journal line.
struct BadLine {
    std::size_t number = 0;
    std::string reason;            // "not valid JSON", "poll: \"ms\": expected an integer", ...
    bool cutOff = false;           // the file's last line, not JSON and without its newline: a write cut short
    bool tooLong = false;          // longer than the reader reads; the rest of the line is skipped
    std::optional<LineHead> head;  // where "t", "device" and "call" were readable, and another member was not
};

}  // namespace journal
