/*
 * Turns what was seen of one TCP connection into a recorded poll. PollOf fills in the times, the
 * request count and the round trips first, then settles the outcome: a connection without a
 * SYN-ACK is refused or timed out, and an answered one goes to ClassifyRequests. That walks the
 * exchanges in order and stops at the first one without a good reply; if there is none, the
 * registers gathered on the way decide whether the poll published.
 */
#include "common/journal/capture/PollOfConnection.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <modbus.h>

#include "common/journal/Outcome.h"

namespace journal::capture {
namespace {

double Ms(std::int64_t us)
{
    return static_cast<double>(us) / 1000.0;
}

// Exception replies count too, since the device did answer. Missing and invalid replies do not,
// and when no reply is left there is no result.
std::optional<RoundTrips> RoundTripsOf(const std::vector<Exchange>& exchanges)
{
    std::vector<double> ms;
    for (const Exchange& e : exchanges) {
        if (e.reply && e.reply->kind != ReadReply::Invalid) {
            ms.push_back(Ms(e.replyUs - e.sentUs));
        }
    }
    if (ms.empty()) {
        return std::nullopt;
    }
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    // An even count averages the two middle values: 2, 4, 10 and 20 ms give 7.
    const double median = n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return RoundTrips{ms.front(), median, ms.back()};
}

void Fail(PollLine& line, Outcome outcome, std::optional<int> reg, int error)
{
    line.outcome = OutcomeName(outcome);
    line.failedRegister = reg;
    line.error = modbus_strerror(error);
}

// The outcome of an answered connection: the first request without a good reply decides it.
void ClassifyRequests(const ConnectionSeen& seen, RecordedPoll& poll)
{
    PollLine& line = poll.poll;
    Registers regs{};
    std::vector<bool> have(kRegisterCount, false);
    for (const Exchange& e : seen.exchanges) {
        if (!e.reply) {
            // The server closing first is what the host met as a closed connection; the host
            // closing first means it gave up waiting.
            const bool serverFirst =
                seen.serverClosedUs && (!seen.clientClosedUs || *seen.serverClosedUs <= *seen.clientClosedUs);
            // Equal times count as the server closing first. If neither side's close was seen, the
            // request counts as unanswered.
            if (serverFirst) {
                Fail(line, Outcome::Closed, e.read.address, ECONNRESET);
            } else {
                Fail(line, Outcome::NoReply, e.read.address, ETIMEDOUT);
            }
            return;
        }
        if (e.reply->kind == ReadReply::Invalid) {
            Fail(line, Outcome::BadReply, e.read.address, EMBBADDATA);
            return;
        }
        if (e.reply->kind == ReadReply::Exception) {
            // libmodbus numbers its exception errors from MODBUS_ENOBASE, so code 2 gives its text
            // for an illegal data address.
            Fail(line, Outcome::Exception, e.read.address, MODBUS_ENOBASE + e.reply->exceptionCode);
            line.exceptionCode = e.reply->exceptionCode;
            line.exceptionName = ExceptionName(e.reply->exceptionCode);
            return;
        }
        // ReplyTo gives a Values reply exactly read.count values, so index i stays in range.
        for (int i = 0; i < e.read.count; ++i) {
            const int reg = e.read.address + i;
            if (reg >= kFirstRegister && reg <= kLastRegister) {
                regs[static_cast<std::size_t>(reg - kFirstRegister)] = e.reply->values[static_cast<std::size_t>(i)];
                have[static_cast<std::size_t>(reg - kFirstRegister)] = true;
            }
        }
    }
    // The reads may split the range between them in any way, but one register left uncovered keeps
    // the poll from being published and its values from being handed over.
    if (std::all_of(have.begin(), have.end(), [](bool h) { return h; })) {
        line.published = true;
        line.outcome = OutcomeName(Outcome::Published);
        poll.regs = regs;
        return;
    }
    line.outcome = OutcomeName(Outcome::Failed);
    if (seen.exchanges.empty() && seen.serverClosedUs &&
        (!seen.clientClosedUs || *seen.serverClosedUs <= *seen.clientClosedUs)) {
        Fail(line, Outcome::Closed, std::nullopt, ECONNRESET);
        return;
    }
    line.error = seen.exchanges.empty() ? "the host closed the connection without a request"
                                        : "every request was answered but nothing was published";
}

}  // namespace

RecordedPoll PollOf(const ConnectionSeen& seen)
{
    RecordedPoll poll;
    poll.line = static_cast<std::size_t>(seen.firstPacket);
    poll.t = seen.startUs / 1000;
    PollLine& line = poll.poll;
    const std::int64_t endUs = seen.clientClosedUs.value_or(seen.lastUs);
    // Capture times can step backwards, so a negative duration is held at zero. The whole
    // milliseconds below are cut, not rounded: 1999 us gives ms 1 and pollMs 1.999.
    const std::int64_t tookUs = std::max<std::int64_t>(0, endUs - seen.startUs);
    line.ms = tookUs / 1000;
    line.pollMs = Ms(tookUs);
    line.requests = static_cast<int>(seen.exchanges.size());
    line.roundTrips = RoundTripsOf(seen.exchanges);
    if (!seen.answered) {
        if (seen.resetBeforeAnswer) {
            Fail(line, Outcome::Refused, std::nullopt, ECONNREFUSED);
        } else {
            Fail(line, Outcome::ConnectTimeout, std::nullopt, ETIMEDOUT);
        }
        return poll;
    }
    ClassifyRequests(seen, poll);
    return poll;
}

}  // namespace journal::capture
