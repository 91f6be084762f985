// Why a poll published nothing: the journal's outcome of every poll against each kind of faulty
// field device, and the console's one line per change of a device's link.
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "testkit/FullBacklog.h"
#include "testkit/ScriptedServer.h"
#include "Harness.h"

namespace devhost_test {
namespace {

// Starts the devhost program as a child process against a simulated or scripted Modbus device on
// loopback and compares its journal and console text with what the fault should produce. Nearly
// every test has the same order: start the server, write a config that carries its port, run
// devhost, then read the journal back with ReadJournal and Select. A run ends by its --duration,
// by SIGTERM once WaitForJournal has seen enough polls, or by "quit" on its standard input. The
// console checks spell out device 12, so they change together with this constant.
constexpr unsigned int kDevice = 12;

// What every poll of a device must show.
struct Expected {
    // Compared as text; "published" is the one value that means success and turns off the checks
    // for an error and a down line.
    const char* outcome;
    // Empty means the journal line must have no "register" member, as when the connect was refused
    // or the whole round was answered.
    std::optional<int> reg;  // the register whose request failed
    // Counts the failing request too: registers 50 to 59 answered and 60 failing make 11.
    int requests;
    // Set only where the device answers with a Modbus exception; elsewhere the member must be
    // absent.
    std::optional<int> exceptionCode;
};

// One row of the Faults table. faultRegister stays 0 for faults that are not tied to a register,
// and delayMs is 0 except in the Delay row.
struct FaultCase {
    const char* name;
    fieldsim::Fault fault;
    int faultRegister;
    int delayMs;
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; a failure then prints the case's name and not the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Every poll line carries the expected outcome, register and request count, and the members that
// go with them: an error text for failures, round trips when a request was answered.
void ExpectEveryPoll(const std::vector<Json::Value>& polls, const Expected& expected)
{
    // An empty list would pass the loop below without checking anything. The assertion returns
    // from this helper only; the calling test goes on with its console checks.
    ASSERT_GE(polls.size(), 2u);
    for (const Json::Value& poll : polls) {
        SCOPED_TRACE(poll.toStyledString());
        EXPECT_EQ(poll["outcome"].asString(), expected.outcome);
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(poll["published"].asBool(), std::string(expected.outcome) == "published");
        EXPECT_EQ(poll["requests"].asInt(), expected.requests);
        if (expected.reg) {
            EXPECT_EQ(poll["register"].asInt(), *expected.reg);
        } else {
            EXPECT_FALSE(poll.isMember("register"));
        }
        const bool failure = std::string(expected.outcome) != "published";
        EXPECT_EQ(poll.isMember("error") && !poll["error"].asString().empty(), failure);
        // With a failed register its own request is taken off: CloseAt55 has 6 > 1, so replies
        // came, while Silent has 1 > 1, so none did. An exception is itself a reply and counts
        // even on the first request. Without a register the count alone decides: 26 > 0 for
        // Healthy, 0 > 0 for ClosedPort.
        const bool answered = expected.requests > (expected.reg ? 1 : 0) || expected.exceptionCode.has_value();
        ASSERT_EQ(poll.isMember("rtt_ms"), answered);
        if (answered) {
            const Json::Value& rtt = poll["rtt_ms"];
            // The order of min, median and max holds for a single round trip as well, where the
            // three are equal.
            EXPECT_LE(rtt["min"].asDouble(), rtt["median"].asDouble());
            EXPECT_LE(rtt["median"].asDouble(), rtt["max"].asDouble());
            EXPECT_GT(rtt["max"].asDouble(), 0.0);
        }
        if (expected.exceptionCode) {
            EXPECT_EQ(poll["exceptionCode"].asInt(), *expected.exceptionCode);
        } else {
            EXPECT_FALSE(poll.isMember("exceptionCode"));
        }
    }
}

// The cases run as the suite Faults/DevhostPollOutcome. The plain TESTs named DevhostPollOutcome
// below therefore form a separate suite, and the two fixture types do not clash.
class DevhostPollOutcome : public ::testing::TestWithParam<FaultCase> {};

// Lets the device fail the same way through several polls, stops devhost, then checks each journal
// line against the case and the console for a single report of the lasting fault.
TEST_P(DevhostPollOutcome, EveryPollNamesItsOutcomeAndTheConsoleOneDownLine)
{
    const FaultCase& c = GetParam();
    Workspace ws;
    fieldsim::Config simConfig;
    simConfig.values = Ramp(10, 1);
    simConfig.fault = c.fault;
    simConfig.faultRegister = c.faultRegister;
    simConfig.delayMs = c.delayMs;
    fieldsim::Server sim(simConfig);
    // Comes before the config is written, because the config holds this server's port.
    sim.start();
    const std::string config = ws.write("devices.json", ConfigText({{kDevice, sim.port()}}, ws.path(""), 0.05));
    const std::string journal = ws.path("j.jsonl");
    auto child = StartDevhost({"run", config, "--journal", journal, "--no-stdin"});
    // One more poll than ExpectEveryPoll demands, and enough failures in a row for the single down
    // line below to prove that repeats are not printed.
    ASSERT_TRUE(WaitForJournal(journal, kDevice, "poll", 3));
    child->signal(SIGTERM);
    // SIGTERM is an orderly end, and failed polls do not change the status. A child that does not
    // exit in time yields no value, which is unequal to 0 as well.
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    ExpectEveryPoll(Select(ReadJournal(journal), kDevice, "poll"), c.expected);
    const auto down = LinesWith(child->out(), "device 12  down: ");
    if (std::string(c.expected.outcome) == "published") {
        EXPECT_TRUE(down.empty()) << child->out();
    } else {
        // Must be an ASSERT, since the next lines index down[0].
        ASSERT_EQ(down.size(), 1u) << child->out();
        EXPECT_NE(down[0].find("down: " + std::string(c.expected.outcome)), std::string::npos) << down[0];
        EXPECT_NE(down[0].find("(127.0.0.1:" + std::to_string(sim.port()) + ")"), std::string::npos) << down[0];
        EXPECT_NE(child->out().find("    outcomes: " + std::string(c.expected.outcome) + " "), std::string::npos)
            << child->out();
        EXPECT_NE(child->out().find("    last error: "), std::string::npos) << child->out();
    }
    // Also for failing devices: the console reports the change of the link, not the single poll.
    EXPECT_TRUE(LinesWith(child->out(), "poll published nothing").empty());
}

// A round asks one register per request from 50 on, so Healthy's 26 requests cover 50 to 75. A
// fault at 60 comes on request 11 and one at 55 on request 6. Silent and the 700 ms delay, which
// is longer than the reply timeout, both fail on the first request. A refused connect sends none.
// The names become parts of test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, DevhostPollOutcome,
    ::testing::Values(FaultCase{"Healthy", fieldsim::Fault::None, 0, 0, {"published", std::nullopt, 26, std::nullopt}},
                      FaultCase{"ExceptionFrom60", fieldsim::Fault::ExceptionFrom, 60, 0, {"exception", 60, 11, 4}},
                      FaultCase{"CloseAt55", fieldsim::Fault::CloseAt, 55, 0, {"closed", 55, 6, std::nullopt}},
                      FaultCase{"Silent", fieldsim::Fault::Silent, 0, 0, {"no-reply", 50, 1, std::nullopt}},
                      FaultCase{"SlowerThanTheTimeout", fieldsim::Fault::Delay, 0, 700,
                                {"no-reply", 50, 1, std::nullopt}},
                      FaultCase{"ClosedPort", fieldsim::Fault::Refuse, 0, 0, {"refused", std::nullopt, 0, std::nullopt}}),
    [](const auto& p) { return std::string(p.param.name); });

// The journal holds two texts for exception code 4: the name from the Modbus standard and the
// Modbus library's own wording. The fault sits at register 75, the last of the round, so an error
// on the final request is still reported with its register.
TEST(DevhostPollOutcome, ExceptionCarriesTheModbusNameAndTheLibraryText)
{
    Workspace ws;
    fieldsim::Config simConfig;
    simConfig.fault = fieldsim::Fault::ExceptionFrom;
    simConfig.faultRegister = 75;
    fieldsim::Server sim(simConfig);
    sim.start();
    const std::string config = ws.write("devices.json", ConfigText({{kDevice, sim.port()}}, ws.path(""), 0.05));
    const Finished run = RunDevhost({"run", config, "--duration", "0.3", "--journal", ws.path("j.jsonl")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto polls = Select(ReadJournal(ws.path("j.jsonl")), kDevice, "poll");
    // Guards the polls[0] accesses that follow.
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0]["exceptionName"].asString(), "SERVER DEVICE FAILURE");
    EXPECT_EQ(polls[0]["error"].asString(), "Slave device or server failure");
    EXPECT_EQ(polls[0]["register"].asInt(), 75);
    EXPECT_NE(run.out.find("down: exception 4 SERVER DEVICE FAILURE at register 75"), std::string::npos) << run.out;
}

// A device entry whose address alone decides the outcome, before any connection is tried.
struct AddressCase {
    const char* name;
    std::string ip;
    const char* outcome;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class DevhostAddressOutcome : public ::testing::TestWithParam<AddressCase> {};

// No server is started. The outcome has to come from the address text, which the zero requests and
// the missing round trips confirm.
TEST_P(DevhostAddressOutcome, PollsWithoutAConnectionSayWhy)
{
    Workspace ws;
    DeviceEntry device{kDevice, 1502};
    // Replaces the loopback address that the entry has by default, which the other tests rely on.
    device.ip = GetParam().ip;
    const std::string config = ws.write("devices.json", ConfigText({device}, ws.path(""), 0.05));
    const Finished run = RunDevhost({"run", config, "--duration", "0.3", "--journal", ws.path("j.jsonl")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto polls = Select(ReadJournal(ws.path("j.jsonl")), kDevice, "poll");
    ASSERT_GE(polls.size(), 2u);
    for (const auto& poll : polls) {
        EXPECT_EQ(poll["outcome"].asString(), GetParam().outcome);
        EXPECT_EQ(poll["requests"].asInt(), 0);
        EXPECT_FALSE(poll.isMember("rtt_ms"));
    }
    // An empty address means there is nothing to poll. Such polls are still journalled, but
    // without an error, without a down line and without being counted as failed.
    const bool failure = std::string(GetParam().outcome) != "not-configured";
    EXPECT_EQ(polls[0].isMember("error"), failure);
    EXPECT_EQ(LinesWith(run.out, "device 12  down: ").size(), failure ? 1u : 0u) << run.out;
    // For a bad address the summary's count must equal the journal's: 6 poll lines require "6
    // failed poll(s)". For an empty address it stays 0 although at least two poll lines exist.
    EXPECT_NE(run.out.find(failure ? "0 round(s) published, " + std::to_string(polls.size()) + " failed poll(s)"
                                   : "0 round(s) published, 0 failed poll(s)"),
              std::string::npos)
        << run.out;
}

// A host name is treated like a malformed address, and 256 is one more than an octet can hold.
INSTANTIATE_TEST_SUITE_P(Addresses, DevhostAddressOutcome,
                         ::testing::Values(AddressCase{"NotAnAddress", "plc-7.local", "invalid-address"},
                                           AddressCase{"OctetOutOfRange", "127.0.0.256", "invalid-address"},
                                           AddressCase{"Empty", "", "not-configured"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The listener must leave the connect pending: a closed port would be reported as "refused", and
// an accepted connection would lead to a request and "no-reply".
TEST(DevhostPollOutcome, UnansweredConnectIsAConnectTimeout)
{
    Workspace ws;
    testkit::FullBacklog listener;
    const std::string config = ws.write("devices.json", ConfigText({{kDevice, listener.port()}}, ws.path(""), 0.05));
    // Longer than the 0.3 s used elsewhere, because a poll here is over only when its connect has
    // timed out.
    const Finished run = RunDevhost({"run", config, "--duration", "1.2", "--journal", ws.path("j.jsonl")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto polls = Select(ReadJournal(ws.path("j.jsonl")), kDevice, "poll");
    ASSERT_FALSE(polls.empty());
    for (const auto& poll : polls) {
        EXPECT_EQ(poll["outcome"].asString(), "connect-timeout");
        EXPECT_EQ(poll["requests"].asInt(), 0);
        EXPECT_EQ(poll["error"].asString(), "Connection timed out");
    }
    EXPECT_EQ(LinesWith(run.out, "device 12  down: connect-timeout (127.0.0.1:").size(), 1u) << run.out;
}

// Under a descriptor limit that leaves one free for a connection, two devices take turns with it:
// the one that finds it taken cannot open a socket.
TEST(DevhostPollOutcome, NoFreeDescriptorIsNoDescriptor)
{
    if (DEVHOST_TEST_EMULATED) {
        GTEST_SKIP() << "under qemu-user the emulator needs descriptors of its own below the limit";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime probes memory through a pipe, which this limit starves";
#endif
    Workspace ws;
    // The limit of 5 allows descriptors 0 to 4, of which four are in use, so one connection fits.
    // The silent device keeps its connection while devhost waits for a reply, which gives the
    // healthy device's poll time to find the descriptor taken.
    auto healthy = StartSimulator(Ramp(1, 1));
    auto silent = StartSimulator(Ramp(1, 1), false, fieldsim::Fault::Silent);
    const std::string config = ws.write(
        "devices.json", ConfigText({{kDevice, healthy->port()}, {13, silent->port()}}, ws.path(""), 0.05));
    const std::string journal = ws.path("j.jsonl");
    // Standard input, output and error and the journal take four descriptors; whatever else the
    // test runner left open below the limit is closed first.
    auto shell = StartShell("for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n 5 && exec '" +
                            DevhostProgram() + "' run '" + config +
                            "' --duration 1.5 --no-stdin --journal '" + journal + "'");
    shell->closeStdin();
    // The shell's exec put devhost in its own place, so this is devhost's status: starved polls do
    // not fail the run.
    ASSERT_EQ(shell->waitExit(kRunTimeout), 0) << shell->err();
    int starved = 0;
    for (const auto& line : ReadJournal(journal)) {
        // Looks at the lines of both devices, since timing decides which of them finds the
        // descriptor taken.
        if (line["call"].asString() == "poll" && line["outcome"].asString() == "no-descriptor") {
            ++starved;
            // The limit itself, or (when the other device let its connection go meanwhile) the
            // plugin's refusal to connect without a descriptor below FD_SETSIZE.
            const std::string error = line["error"].asString();
            EXPECT_TRUE(error == "Too many open files" || error.find("FD_SETSIZE") != std::string::npos) << error;
            EXPECT_EQ(line["requests"].asInt(), 0);
        }
    }
    EXPECT_GE(starved, 1) << shell->out();
    EXPECT_NE(shell->out().find("down: no-descriptor (127.0.0.1:"), std::string::npos) << shell->out();
}

// Correct replies to registers 50..59, then `faulty` in answer to register 60.
std::vector<testkit::Reply> FaultAtRegister60(testkit::Reply faulty)
{
    std::vector<testkit::Reply> script;
    for (std::uint16_t reg = 50; reg < 60; ++reg) {
        // Each register gets its own value, 0x5032 for register 50. The cast is needed because the
        // sum is an int.
        script.push_back(testkit::RegisterReply(static_cast<std::uint16_t>(0x5000 + reg)));
    }
    script.push_back(std::move(faulty));
    return script;
}

testkit::Reply WrongFunctionReply()
{
    testkit::Reply reply = testkit::RegisterReply(0x5000 + 60);
    // Byte 7 follows the seven bytes of the Modbus TCP header and holds the function code. The
    // rest of the reply stays valid, so only the function can be the reason for rejecting it.
    reply.bytes[7] = 4;
    return reply;
}

// The script is played in order, one reply per request: ten good ones, then the faulty one.
struct BadReplyCase {
    const char* name;
    std::vector<testkit::Reply> script;
    const char* outcome;
};

void PrintTo(const BadReplyCase& c, std::ostream* out) { *out << c.name; }

class DevhostMisbehavingDevice : public ::testing::TestWithParam<BadReplyCase> {};

TEST_P(DevhostMisbehavingDevice, NamesTheOutcomeAtRegister60)
{
    Workspace ws;
    // Enough conversations for every poll of the run; each gets the script from its start.
    testkit::ScriptedServer device(GetParam().script, 1000);
    const std::string config = ws.write("devices.json", ConfigText({{kDevice, device.port()}}, ws.path(""), 0.05));
    const std::string journal = ws.path("j.jsonl");
    auto child = StartDevhost({"run", config, "--journal", journal, "--no-stdin"});
    // Also guarantees that the loop below has at least two polls to look at.
    ASSERT_TRUE(WaitForJournal(journal, kDevice, "poll", 2));
    child->signal(SIGTERM);
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();
    const auto polls = Select(ReadJournal(journal), kDevice, "poll");
    for (const auto& poll : polls) {
        EXPECT_EQ(poll["outcome"].asString(), GetParam().outcome) << poll.toStyledString();
        EXPECT_EQ(poll["register"].asInt(), 60);
        // Ten good replies and the faulty one; the poll must stop there and not go on to register
        // 61.
        EXPECT_EQ(poll["requests"].asInt(), 11);
        EXPECT_FALSE(poll["error"].asString().empty());
    }
}

// The first two send a complete reply that does not belong to the request. The third sends no
// bytes and closes the connection, which must be told apart as "closed".
INSTANTIATE_TEST_SUITE_P(
    Replies, DevhostMisbehavingDevice,
    ::testing::Values(
        BadReplyCase{"WrongTransactionId",
                     FaultAtRegister60(testkit::RegisterReply(0x5000 + 60, testkit::Reply::kOtherTransactionId)),
                     "bad-reply"},
        BadReplyCase{"WrongFunction", FaultAtRegister60(WrongFunctionReply()), "bad-reply"},
        BadReplyCase{"Reset", FaultAtRegister60(testkit::Reply{testkit::Reply::kCloseAfter, {}}), "closed"}),
    [](const auto& p) { return std::string(p.param.name); });

// Two outages of different kinds, each followed by recovery: one down and one up line each, with
// the number of failed polls between them and their times, not a rounded duration.
TEST(DevhostLinkState, OneDownAndOneUpLinePerOutage)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{kDevice, sim->port()}}, ws.path(""), 0.05));
    const std::string journal = ws.path("j.jsonl");
    // Standard input stays in use here, unlike in the other runs, because "quit" ends this one.
    auto child = StartDevhost({"run", config, "--journal", journal});
    // The link must be up before the first fault, so that the down line reports a change.
    ASSERT_TRUE(child->waitForOutput("device 12  record 5156", 2, kRunTimeout)) << child->err();

    sim->setFault(fieldsim::Fault::Refuse);
    ASSERT_TRUE(child->waitForOutput("down: refused", 1, kRunTimeout)) << child->out();
    ASSERT_TRUE(WaitForJournal(journal, kDevice, "poll", 3, "SendSP"));
    // A change of fault inside the outage is the same outage.
    sim->setFault(fieldsim::Fault::ExceptionFrom, 70);
    // The higher count leaves room for polls under the new fault before the recovery; otherwise
    // the outage could consist of refused polls alone.
    ASSERT_TRUE(WaitForJournal(journal, kDevice, "poll", 10, "SendSP"));
    sim->setFault(fieldsim::Fault::None);
    // The recovery has to be seen before the next fault is set, or the two outages could merge
    // into one.
    ASSERT_TRUE(child->waitForOutput("up again: ", 1, kRunTimeout)) << child->out();
    sim->setFault(fieldsim::Fault::CloseAt, 52);
    ASSERT_TRUE(child->waitForOutput("down: closed at register 52", 1, kRunTimeout)) << child->out();
    sim->setFault(fieldsim::Fault::None);
    ASSERT_TRUE(child->waitForOutput("up again: ", 2, kRunTimeout)) << child->out();
    child->writeStdin("quit\n");
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    const std::string out = child->out();
    // Three faults were set but only two outages happened, as the second fault came while the link
    // was already down.
    ASSERT_EQ(LinesWith(out, "device 12  down: ").size(), 2u) << out;
    const auto up = LinesWith(out, "device 12  up again: ");
    ASSERT_EQ(up.size(), 2u) << out;
    // Each up line counts the failed polls of its outage, as the journal has them.
    const auto polls = Select(ReadJournal(journal), kDevice, "poll");
    // Lengths of the runs of failed polls that a published one ended. Published, failed, failed,
    // published, failed, published gives 2 and 1. A run still open at the end is not added, just
    // as it has no up line.
    std::vector<int> failedRuns;
    int run = 0;
    for (const auto& poll : polls) {
        if (poll["published"].asBool()) {
            if (run > 0) {
                failedRuns.push_back(run);
            }
            run = 0;
        } else {
            ++run;
        }
    }
    ASSERT_EQ(failedRuns.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(up[i].find("up again: " + std::to_string(failedRuns[i]) + " poll"), std::string::npos) << up[i];
        // A single failed poll has one time to show, so its line is worded differently; a longer
        // outage shows its first and last time with " to " between them.
        const bool one = failedRuns[i] == 1;
        EXPECT_NE(up[i].find(one ? "; the next one published" : " to "), std::string::npos) << up[i];
    }
    EXPECT_NE(out.find("outcomes: "), std::string::npos);
    EXPECT_NE(out.find(", p95 "), std::string::npos) << out;
}

}  // namespace
}  // namespace devhost_test
