#include "plugin/PollOutcome.h"

#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <modbus.h>

#include "device/PolledAddress.h"

namespace devhost {

FailureDescription DescribeFailureParts(const PollOutcome& poll)
{
    FailureDescription failure;
    failure.outcome = OutcomeName(poll.outcome);
    if (poll.exceptionCode) {
        failure.where = std::to_string(*poll.exceptionCode) + " " + ExceptionName(*poll.exceptionCode);
    }
    if (poll.failedRegister) {
        failure.where +=
            (failure.where.empty() ? "" : " ") + std::string("at register ") + std::to_string(*poll.failedRegister);
    }
    failure.error = poll.error;
    return failure;
}

std::string DescribeFailure(const PollOutcome& poll)
{
    return DescribeFailureParts(poll).brief();
}

namespace {

// Why the plugin declined to connect when it was neither busy nor given an address it does not poll:
// its descriptor check (device/SelectLimit.h) found no number below FD_SETSIZE left for the socket,
// counting the connects of other devices under way. That is the reason; the plugin says nothing more.
std::string WhyNoDescriptor()
{
    return "no descriptor below FD_SETSIZE (" + std::to_string(FD_SETSIZE) + ") was free for the connection";
}

Outcome OfConnectError(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return Outcome::Refused;
    case ETIMEDOUT:
    case EINPROGRESS:
        return Outcome::ConnectTimeout;
    case EMFILE:
    case ENFILE:
        return Outcome::NoDescriptor;
    case EINVAL:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        return Outcome::InvalidAddress;
    default:
        return Outcome::Failed;
    }
}

Outcome OfRequestError(int error)
{
    if (error > MODBUS_ENOBASE && error <= EMBXGTAR) {
        return Outcome::Exception;
    }
    switch (error) {
    case ETIMEDOUT:
        return Outcome::NoReply;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
        return Outcome::Closed;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBUNKEXC:
    case EMBMDATA:
    case EMBBADSLAVE:
        return Outcome::BadReply;
    case EMFILE:
    case ENFILE:
        return Outcome::NoDescriptor;
    default:
        return Outcome::Failed;
    }
}

std::optional<RoundTrips> RoundTripsOf(const std::vector<ModbusTrace::Request>& requests)
{
    std::vector<double> ms;
    for (const ModbusTrace::Request& r : requests) {
        // An exception is a reply; a timeout, a closed connection or a local error is not.
        if (r.error == 0 || (r.error > MODBUS_ENOBASE && r.error <= EMBXGTAR)) {
            ms.push_back(r.ms);
        }
    }
    if (ms.empty()) {
        return std::nullopt;
    }
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    const double median = n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return RoundTrips{ms.front(), median, ms.back()};
}

}  // namespace

void Classify(const ModbusTrace& trace, const PollContext& context, PollOutcome& poll)
{
    poll.requests = static_cast<int>(trace.requests.size());
    poll.roundTrips = RoundTripsOf(trace.requests);
    if (poll.published) {
        poll.outcome = Outcome::Published;
        return;
    }
    const bool holding = context.holdRequested && context.holdEndsMs && context.nowMs < *context.holdEndsMs;
    if (!trace.created) {
        if (context.ip.empty()) {
            poll.outcome = Outcome::NotConfigured;
        } else if (!holding && !PolledIPv4Address(context.ip)) {
            poll.outcome = Outcome::InvalidAddress;
            poll.error = "\"" + context.ip + "\" is not an IPv4 address";
        } else if (context.pollStateAfter == 0) {
            // Idle afterwards with a usable address and no call: the descriptor check refused.
            poll.outcome = Outcome::NoDescriptor;
            poll.error = WhyNoDescriptor();
        } else {
            // A well-formed address and no call: the device kept its busy state.
            poll.outcome = Outcome::HeldOff;
            if (context.holdRequested) {
                poll.heldUntilMs = context.holdEndsMs;
            }
        }
        return;
    }
    if (trace.createError != 0 || !trace.connectTried) {
        poll.outcome = trace.createError == EINVAL ? Outcome::InvalidAddress : Outcome::Failed;
        poll.error = trace.createError != 0 ? std::strerror(trace.createError) : "the plugin did not connect";
        return;
    }
    if (trace.connectError != 0) {
        poll.outcome = OfConnectError(trace.connectError);
        // libmodbus leaves EINPROGRESS behind when a connect is not answered in time.
        poll.error = modbus_strerror(trace.connectError == EINPROGRESS ? ETIMEDOUT : trace.connectError);
        return;
    }
    const auto failed = std::find_if(trace.requests.begin(), trace.requests.end(),
                                     [](const ModbusTrace::Request& r) { return r.error != 0; });
    if (failed == trace.requests.end()) {
        poll.outcome = Outcome::Failed;
        poll.error = "every request was answered but nothing was published";
        return;
    }
    poll.outcome = OfRequestError(failed->error);
    poll.failedRegister = failed->address;
    poll.error = modbus_strerror(failed->error);
    if (poll.outcome == Outcome::Exception) {
        poll.exceptionCode = failed->error - MODBUS_ENOBASE;
    }
}

}  // namespace devhost
