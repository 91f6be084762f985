/*
 * Gives Classify hand-made ModbusTrace and PollContext values and checks the outcome, register,
 * exception code and error text it stores in a PollOutcome. In the parameterized table a connect
 * or request was tried, and its errno decides. The PollWithoutCalls tests pass an empty trace, so
 * the address, the hold and the state after the poll decide instead. The remaining tests cover
 * polls already published, round-trip times, and the names and descriptions made from an outcome.
 */
#include "plugin/PollOutcome.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

// The errno of each libmodbus call a poll made, turned into the poll's outcome, without a device or a
// socket: the trace is written by hand as the interposed calls would write it.
namespace devhost {
namespace {

// An error of 0 means the request was answered; other values are an errno, either the system's or
// one of libmodbus's own.
struct Request {
    int address;
    int error;
};

// A poll that connected (unless `connectError`) and sent `requests`.
ModbusTrace Connected(std::vector<Request> requests, int connectError = 0)
{
    ModbusTrace trace;
    trace.created = true;
    trace.connectTried = true;
    trace.connectError = connectError;
    for (const Request& r : requests) {
        // Each request gets the same time of 0.25, which the table never checks; the round-trip
        // test sets its own times.
        trace.requests.push_back({r.address, 0.25, r.error});
    }
    return trace;
}

// An optional left empty in a row is an expectation too: Classify must leave that field unset. The
// ip comes last with a default, so rows can omit it.
struct ClassifyCase {
    const char* name;
    ModbusTrace trace;
    Outcome outcome;
    std::optional<int> failedRegister;
    std::optional<int> exceptionCode;
    std::string error;  // the library's text, as libmodbus gives it
    std::string ip = "127.0.0.1";
};

// gtest finds this by argument-dependent lookup and prints the case's name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class ErrnoToOutcome : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ErrnoToOutcome, NamesTheOutcomeTheRegisterAndTheLibrarysText)
{
    const ClassifyCase& c = GetParam();
    PollContext context;
    context.ip = c.ip;
    PollOutcome poll;
    Classify(c.trace, context, poll);
    // Outcomes are compared by name, so that a failure prints readable words instead of enum
    // values.
    EXPECT_EQ(OutcomeName(poll.outcome), std::string(OutcomeName(c.outcome)));
    EXPECT_EQ(poll.failedRegister, c.failedRegister);
    EXPECT_EQ(poll.exceptionCode, c.exceptionCode);
    EXPECT_EQ(poll.error, c.error);
    // Requests that failed count as well: 50 answered and 51 timed out makes 2.
    EXPECT_EQ(poll.requests, static_cast<int>(c.trace.requests.size()));
}

// libmodbus reports a Modbus exception as MODBUS_ENOBASE plus the exception code. This one is base
// + 4, hence the 4 expected in the ServerFailure row.
const int kServerFailure = MODBUS_ENOBASE + MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;

// The rows hold both ends of the exception range: EMBXILFUN is code 1 and EMBXGTAR code 11.
// EMBBADCRC comes right after it at base + 12 and must be a bad reply without a code, not
// exception 12. The row names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoToOutcome,
    ::testing::Values(
        ClassifyCase{"ConnectRefused", Connected({}, ECONNREFUSED), Outcome::Refused, {}, {},
                     modbus_strerror(ECONNREFUSED)},
        ClassifyCase{"ConnectTimedOut", Connected({}, ETIMEDOUT), Outcome::ConnectTimeout, {}, {},
                     modbus_strerror(ETIMEDOUT)},
        // libmodbus leaves EINPROGRESS behind when a connect is not answered in time.
        ClassifyCase{"ConnectLeftInProgress", Connected({}, EINPROGRESS), Outcome::ConnectTimeout, {}, {},
                     modbus_strerror(ETIMEDOUT)},
        ClassifyCase{"ConnectWithoutDescriptor", Connected({}, EMFILE), Outcome::NoDescriptor, {}, {},
                     modbus_strerror(EMFILE)},
        ClassifyCase{"ConnectWithoutFileTableRoom", Connected({}, ENFILE), Outcome::NoDescriptor, {}, {},
                     modbus_strerror(ENFILE)},
        ClassifyCase{"ConnectToAnAddressNotAvailable", Connected({}, EADDRNOTAVAIL), Outcome::InvalidAddress, {}, {},
                     modbus_strerror(EADDRNOTAVAIL)},
        ClassifyCase{"ConnectUnreachable", Connected({}, EHOSTUNREACH), Outcome::Failed, {}, {},
                     modbus_strerror(EHOSTUNREACH)},
        ClassifyCase{"RequestTimedOut", Connected({{50, 0}, {51, ETIMEDOUT}}), Outcome::NoReply, 51, {},
                     modbus_strerror(ETIMEDOUT)},
        ClassifyCase{"RequestReset", Connected({{50, ECONNRESET}}), Outcome::Closed, 50, {},
                     modbus_strerror(ECONNRESET)},
        ClassifyCase{"RequestOnABrokenPipe", Connected({{50, 0}, {51, 0}, {52, EPIPE}}), Outcome::Closed, 52, {},
                     modbus_strerror(EPIPE)},
        ClassifyCase{"RequestNotConnected", Connected({{55, ENOTCONN}}), Outcome::Closed, 55, {},
                     modbus_strerror(ENOTCONN)},
        ClassifyCase{"ServerFailure", Connected({{50, 0}, {60, kServerFailure}}), Outcome::Exception, 60, 4,
                     modbus_strerror(kServerFailure)},
        ClassifyCase{"IllegalFunction", Connected({{50, EMBXILFUN}}), Outcome::Exception, 50, 1,
                     modbus_strerror(EMBXILFUN)},
        ClassifyCase{"GatewayTarget", Connected({{50, EMBXGTAR}}), Outcome::Exception, 50, 11,
                     modbus_strerror(EMBXGTAR)},
        ClassifyCase{"BadCrc", Connected({{58, EMBBADCRC}}), Outcome::BadReply, 58, {}, modbus_strerror(EMBBADCRC)},
        ClassifyCase{"BadData", Connected({{58, EMBBADDATA}}), Outcome::BadReply, 58, {}, modbus_strerror(EMBBADDATA)},
        ClassifyCase{"BadException", Connected({{58, EMBBADEXC}}), Outcome::BadReply, 58, {},
                     modbus_strerror(EMBBADEXC)},
        ClassifyCase{"UnknownException", Connected({{58, EMBUNKEXC}}), Outcome::BadReply, 58, {},
                     modbus_strerror(EMBUNKEXC)},
        ClassifyCase{"TooManyData", Connected({{58, EMBMDATA}}), Outcome::BadReply, 58, {}, modbus_strerror(EMBMDATA)},
        ClassifyCase{"WrongSlave", Connected({{58, EMBBADSLAVE}}), Outcome::BadReply, 58, {},
                     modbus_strerror(EMBBADSLAVE)},
        ClassifyCase{"RequestWithoutDescriptor", Connected({{50, EMFILE}}), Outcome::NoDescriptor, 50, {},
                     modbus_strerror(EMFILE)},
        ClassifyCase{"RequestOtherwise", Connected({{50, EIO}}), Outcome::Failed, 50, {}, modbus_strerror(EIO)},
        ClassifyCase{"EveryRequestAnsweredYetNothingPublished", Connected({{50, 0}, {51, 0}}), Outcome::Failed, {}, {},
                     "every request was answered but nothing was published"}),
    [](const auto& p) { return std::string(p.param.name); });

// Polls that made no libmodbus call: what the device's address and state say instead.
TEST(PollWithoutCalls, NoAddressIsNotConfigured)
{
    PollContext context;
    PollOutcome poll;
    Classify(ModbusTrace{}, context, poll);
    // Having no address is a matter of settings, so it does not count as a failure.
    EXPECT_EQ(poll.outcome, Outcome::NotConfigured);
    EXPECT_FALSE(IsFailure(poll.outcome));
}

TEST(PollWithoutCalls, AnAddressThePluginDoesNotUseIsInvalid)
{
    for (const char* ip : {"localhost", "255.255.255.255", "1.2.3.4.5"}) {
        PollContext context;
        context.ip = ip;
        PollOutcome poll;
        Classify(ModbusTrace{}, context, poll);
        EXPECT_EQ(poll.outcome, Outcome::InvalidAddress) << ip;
        EXPECT_EQ(poll.error, "\"" + std::string(ip) + "\" is not an IPv4 address") << ip;
    }
}

TEST(PollWithoutCalls, AnAddressInetAtonReadsIsUsed)
{
    // The plugin's rule is inet_aton's: short forms and trailing blanks are addresses.
    for (const char* ip : {"127.1", "127.0.0.1 ", "10.0.0.1"}) {
        PollContext context;
        context.ip = ip;
        PollOutcome poll;
        Classify(ModbusTrace{}, context, poll);
        // The address is usable and pollStateAfter keeps its default, so a poll without calls is
        // taken as held off. With pollStateAfter at 0 the same case becomes NoDescriptor, as a
        // later test shows.
        EXPECT_EQ(poll.outcome, Outcome::HeldOff) << ip;
    }
}

TEST(PollWithoutCalls, AHoldTellsUntilWhenAndOutranksAnInvalidAddress)
{
    PollContext context;
    context.ip = "not an address";
    // At 1,000 ms the hold still has 60 seconds to run, so it decides the outcome even though the
    // address is unusable.
    context.holdRequested = true;
    context.holdEndsMs = 61'000;
    context.nowMs = 1'000;
    PollOutcome poll;
    Classify(ModbusTrace{}, context, poll);
    EXPECT_EQ(poll.outcome, Outcome::HeldOff);
    EXPECT_EQ(poll.heldUntilMs, std::optional<std::int64_t>(61'000));
    EXPECT_FALSE(IsFailure(poll.outcome));

    // The end of the hold is exclusive: at exactly 61,000 it no longer applies. The same poll
    // object is used again, so Classify must replace the earlier outcome.
    context.nowMs = 61'000;  // the hold is over: the address is what it is
    Classify(ModbusTrace{}, context, poll);
    EXPECT_EQ(poll.outcome, Outcome::InvalidAddress);
}

TEST(PollWithoutCalls, IdleAfterwardsWithAUsableAddressFoundNoDescriptor)
{
    PollContext context;
    context.ip = "127.0.0.1";
    // State 0 means the poll left the device idle. With a good address and no hold, the lack of
    // any call is then put down to a missing descriptor, and an error text is still required.
    context.pollStateAfter = 0;
    PollOutcome poll;
    Classify(ModbusTrace{}, context, poll);
    EXPECT_EQ(poll.outcome, Outcome::NoDescriptor);
    EXPECT_FALSE(poll.error.empty());
}

TEST(PollOutcomeClassify, APublishedPollIsPublishedWhateverItsRequestsSaid)
{
    PollContext context;
    context.ip = "127.0.0.1";
    PollOutcome poll;
    // published is an input to Classify, so it must be set beforehand. It outranks the timeout on
    // register 51, while both requests are still counted.
    poll.published = true;
    Classify(Connected({{50, 0}, {51, ETIMEDOUT}}), context, poll);
    EXPECT_EQ(poll.outcome, Outcome::Published);
    EXPECT_EQ(poll.requests, 2);
}

TEST(PollOutcomeClassify, AContextThatCouldNotBeMadeForAnAddressIsInvalid)
{
    ModbusTrace trace;
    // The context was attempted but creating it failed with EINVAL. That decides the outcome
    // although the address itself is well formed, and the error is the system's text, not the "is
    // not an IPv4 address" message.
    trace.created = true;
    trace.createError = EINVAL;
    PollContext context;
    context.ip = "127.0.0.1";
    PollOutcome poll;
    Classify(trace, context, poll);
    EXPECT_EQ(poll.outcome, Outcome::InvalidAddress);
    EXPECT_EQ(poll.error, std::strerror(EINVAL));
}

TEST(PollOutcomeClassify, RoundTripsCountTheRequestsThatGotAReplyExceptionsIncluded)
{
    ModbusTrace trace = Connected({});
    // The replies took 1, 3 and 2, out of order on purpose: sorted, the median is 2. The timeout's
    // 500 must stay out, or the maximum would be 500 and the median 2.5.
    trace.requests = {{50, 1.0, 0}, {51, 3.0, 0}, {52, 2.0, kServerFailure}, {53, 500.0, ETIMEDOUT}};
    PollContext context;
    context.ip = "127.0.0.1";
    PollOutcome poll;
    Classify(trace, context, poll);
    ASSERT_TRUE(poll.roundTrips);
    EXPECT_DOUBLE_EQ(poll.roundTrips->min, 1.0);
    EXPECT_DOUBLE_EQ(poll.roundTrips->median, 2.0);
    EXPECT_DOUBLE_EQ(poll.roundTrips->max, 3.0);

    // A poll whose only request went unanswered has no round trip at all.
    Classify(Connected({{50, ETIMEDOUT}}), context, poll);
    // poll still holds the round trips of the first call, so this also checks that Classify clears
    // them.
    EXPECT_FALSE(poll.roundTrips);
}

TEST(PollOutcomeNames, EveryOutcomeHasItsJournalNameAndFailureKind)
{
    struct Name {
        Outcome outcome;
        const char* name;
        bool failure;
    };
    // Nothing ties this table to the enum, so a new Outcome needs a row added by hand. The rows
    // marked false are the published poll and the two in which the plugin had no reason to poll.
    const Name names[] = {
        {Outcome::Published, "published", false},        {Outcome::NotConfigured, "not-configured", false},
        {Outcome::HeldOff, "held-off", false},           {Outcome::InvalidAddress, "invalid-address", true},
        {Outcome::Refused, "refused", true},             {Outcome::ConnectTimeout, "connect-timeout", true},
        {Outcome::NoReply, "no-reply", true},            {Outcome::Exception, "exception", true},
        {Outcome::Closed, "closed", true},               {Outcome::BadReply, "bad-reply", true},
        {Outcome::NoDescriptor, "no-descriptor", true},  {Outcome::Failed, "failed", true},
    };
    for (const Name& n : names) {
        EXPECT_EQ(OutcomeName(n.outcome), std::string(n.name));
        EXPECT_EQ(IsFailure(n.outcome), n.failure) << n.name;
    }
    EXPECT_EQ(ExceptionName(4), std::string("SERVER DEVICE FAILURE"));
    // A code without a name of its own still gets a printable text.
    EXPECT_EQ(ExceptionName(9), std::string("UNKNOWN EXCEPTION"));
}

TEST(PollFailureDescription, GivesTheOutcomeWhereAndTheLibrarysTextApart)
{
    PollOutcome poll;
    poll.outcome = Outcome::Exception;
    poll.exceptionCode = 4;
    poll.failedRegister = 60;
    poll.error = "Slave device or server failure";
    const FailureDescription parts = DescribeFailureParts(poll);
    EXPECT_EQ(parts.outcome, "exception");
    EXPECT_EQ(parts.where, "4 SERVER DEVICE FAILURE at register 60");
    EXPECT_EQ(parts.error, "Slave device or server failure");
    // The short form joins outcome and where, and leaves the library's text out; callers that want
    // it take it from the parts.
    EXPECT_EQ(DescribeFailure(poll), "exception 4 SERVER DEVICE FAILURE at register 60");

    PollOutcome refused;
    refused.outcome = Outcome::Refused;
    refused.error = "Connection refused";
    // With neither a code nor a register, where is empty, and the short form must then be the bare
    // outcome without a trailing space.
    EXPECT_EQ(DescribeFailureParts(refused).where, "");
    EXPECT_EQ(DescribeFailure(refused), "refused");

    PollOutcome closed;
    closed.outcome = Outcome::Closed;
    closed.failedRegister = 55;
    // A register without an exception code gives just the "at register" part.
    EXPECT_EQ(DescribeFailure(closed), "closed at register 55");
}

}  // namespace
}  // namespace devhost
