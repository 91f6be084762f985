#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "plugin/ModbusTrace.h"
#include "common/journal/Outcome.h"

namespace devhost {

// Why a RefreshStatus call published or did not: the journal's outcome vocabulary.
using journal::IsFailure;
using journal::Outcome;
using journal::OutcomeName;

using journal::ExceptionName;

struct RoundTrips {
    double min = 0;
    double median = 0;
    double max = 0;
};

// What one RefreshStatus call did. `published`: the device called SendSP during the call.
struct PollOutcome {
    unsigned int dataId = 0;
    std::int64_t startMs = 0;
    std::int64_t durationMs = 0;
    double exactMs = 0;  // the same duration, unrounded
    bool published = false;
    int result = 0;

    Outcome outcome = Outcome::Published;
    int requests = 0;                         // read requests sent
    std::optional<int> failedRegister;        // the register whose request failed
    std::string error;                        // the library's text, for failures
    std::optional<int> exceptionCode;         // for Outcome::Exception
    std::optional<RoundTrips> roundTrips;     // of the requests that got a reply
    std::optional<std::int64_t> heldUntilMs;  // for Outcome::HeldOff, when known
};

// What devhost knows about a device besides the poll's libmodbus calls.
struct PollContext {
    std::string ip;
    bool holdRequested = false;              // a control 320 was handled since the last round
    std::optional<std::int64_t> holdEndsMs;  // when the device's data go stale and the hold ends
    std::int64_t nowMs = 0;
    int pollStateAfter = 1;  // the device's busy state when RefreshStatus returned
};

// A poll that did not publish, in parts, for lines that show them in different places.
struct FailureDescription {
    std::string outcome;  // its name, as OutcomeName gives it
    std::string where;    // "4 SERVER DEVICE FAILURE at register 60"; empty when the outcome says all
    std::string error;    // the library's text; empty when there is none
    // "exception 4 SERVER DEVICE FAILURE at register 60": the outcome and where, briefly.
    std::string brief() const { return where.empty() ? outcome : outcome + " " + where; }
};
FailureDescription DescribeFailureParts(const PollOutcome& poll);
// "refused", "exception 4 SERVER DEVICE FAILURE at register 60", ...: what went wrong, briefly.
std::string DescribeFailure(const PollOutcome& poll);

// Fills outcome, requests, register, error, exception and round trips from the trace of the poll.
void Classify(const ModbusTrace& trace, const PollContext& context, PollOutcome& poll);

}  // namespace devhost
