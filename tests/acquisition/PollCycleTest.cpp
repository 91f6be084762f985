/*
 * Drives RefreshStatus against a simulated Modbus server on the loopback address and checks what
 * one poll reads, publishes and leaves behind. A test prepares the server's fault or values first,
 * then polls, then compares the server's counters, the host journal and the device's own fields.
 * Publication shows as a SendSP event in the journal, so a poll that fails must leave no such
 * event. After a poll that was attempted, whether it worked or not, the state must be 0 and the
 * Modbus context null.
 */
#include "device/rizodar7.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testkit/Descriptors.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

using testkit::DescriptorsSettleAt;
using testsupport::Rizodar7Probe;
using testkit::SettledDescriptors;
namespace ev = hostemu::ev;

// Counts the Internet sockets this process creates, to prove that some addresses are never tried.
namespace {
// Never reset, so a test reads it before and after a call and uses the difference.
std::atomic<int> inetSocketsCreated{0};
}

// Takes the place of the C library's function for dynamically linked callers in this process,
// which is how sockets opened inside libmodbus get counted. Other domains, such as Unix sockets,
// pass through uncounted.
extern "C" int socket(int domain, int type, int protocol)
{
    using SocketFn = int (*)(int, int, int);
    // RTLD_NEXT skips this definition; an ordinary lookup could find this function again and
    // recurse without end. The static keeps the result, so the lookup runs once.
    static const auto real = reinterpret_cast<SocketFn>(dlsym(RTLD_NEXT, "socket"));
    if (domain == AF_INET || domain == AF_INET6) {
        ++inetSocketsCreated;
    }
    return real(domain, type, protocol);
}

namespace {

// Raises both bytes by one per register, so swapped bytes or a shifted register show up as a
// mismatch. From base 0x1000, index 1 gives 0x1101 and index 25 gives 0x2919.
fieldsim::RegisterValues Pattern(std::uint16_t base)
{
    fieldsim::RegisterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>(base + 0x0101 * i);
    }
    return values;
}

class PollCycleTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        fieldsim::Config config;
        config.values = Pattern(0x1000);
        // Replaces the pattern's 0x2919 with the largest 16-bit word, so expectations built from
        // Pattern(0x1000) must treat index 25 apart.
        config.values[25] = 0xFFFF;
        server_ = std::make_unique<fieldsim::Server>(config);
        server_->start();
        device_.deviceIp_ = "127.0.0.1";
        // Read after start(), so that the device dials the running server.
        device_.devicePort_ = server_->port();
        device_.dataId_ = 12;
    }

    std::vector<std::uint16_t> RecordRegs() const
    {
        return {std::begin(device_.data_.regs), std::end(device_.data_.regs)};
    }

    // Declared before device_ and therefore destroyed after it.
    std::unique_ptr<fieldsim::Server> server_;
    Rizodar7Probe device_;
};

TEST_F(PollCycleTest, CompletePollPublishesTheRegistersOnceAfterClosing)
{
    // Starts at the failing value; only a publication that sees a null context can turn it false.
    bool contextOpenAtPublication = true;
    const int id = journal().subscribe([&](const hostemu::JournalEntry& r) {
        if (std::holds_alternative<ev::SendSP>(r.event)) {
            contextOpenAtPublication = device_.modbusCtx_ != nullptr;
        }
    });
    // Zero is also returned for refused and empty addresses, so success has to be judged from the
    // journal.
    EXPECT_EQ(device_.RefreshStatus(), 0);
    // The callback holds a reference to a local variable, so it is removed before an assertion can
    // leave the test early.
    journal().unsubscribe(id);

    const auto sent = events<ev::SendSP>(&device_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(contextOpenAtPublication);
    const auto expected = Pattern(0x1000);
    for (std::size_t i = 0; i < 26; ++i) {
        const std::uint16_t word = i == 25 ? 0xFFFF : expected[i];
        // Registers start at byte 4 of the payload, low byte first. Index 1 holds 0x1101, so byte
        // 6 is 0x01 and byte 7 is 0x11.
        EXPECT_EQ(sent[0].bytes[4 + 2 * i], word & 0xFF) << "register " << 50 + i << " low byte";
        EXPECT_EQ(sent[0].bytes[5 + 2 * i], word >> 8) << "register " << 50 + i << " high byte";
    }
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);
    EXPECT_EQ(server_->connectionsAccepted(), 1u);
    EXPECT_EQ(server_->requestsAnswered(), 26u) << "one request per register";
}

TEST_F(PollCycleTest, EveryPollUsesAFreshConnection)
{
    // The polls run back to back without ageing the last round: in state 0 a recent round does not
    // hold off the next poll.
    for (int poll = 0; poll < 3; ++poll) {
        device_.RefreshStatus();
    }
    EXPECT_EQ(server_->connectionsAccepted(), 3u);
    EXPECT_EQ(events<ev::SendSP>(&device_).size(), 3u);
}

TEST_F(PollCycleTest, EmptyAddressIsNeverPolled)
{
    device_.deviceIp_.clear();
    for (int state : {0, 1, 320}) {
        device_.pollState_ = state;
        // An hour is well past the 61 s limit, so a hold-off cannot be what keeps the server
        // untouched.
        device_.ageLastRound(3600);
        EXPECT_EQ(device_.RefreshStatus(), 0);
        EXPECT_EQ(device_.pollState_, state);
    }
    EXPECT_EQ(server_->connectionsAccepted(), 0u);
    EXPECT_TRUE(journal().entries().empty());
}

TEST_F(PollCycleTest, RefusedConnectionEndsThePollWithoutARound)
{
    server_->setFault(fieldsim::Fault::Refuse);
    EXPECT_EQ(device_.RefreshStatus(), 0);
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);
    EXPECT_TRUE(journal().entries().empty());
}

struct PartialCase {
    const char* name;
    fieldsim::Fault fault;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes.
void PrintTo(const PartialCase& c, std::ostream* os)
{
    *os << c.name;
}

class PartialPollTest : public PollCycleTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialPollTest, FailureAtRegisterSixtyLeavesAMixedRecordUnpublished)
{
    // 0xBEEF does not occur in the served pattern, so an overwritten word can be told from an
    // untouched one.
    for (auto& word : device_.data_.regs) {
        word = 0xBEEF;
    }
    // Registers are numbered from 50, so 60 is index 10: ten words arrive, the eleventh request
    // fails and sixteen words stay as they were.
    server_->setFault(GetParam().fault, 60);
    EXPECT_EQ(device_.RefreshStatus(), 0);

    const auto regs = RecordRegs();
    const auto served = Pattern(0x1000);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(regs[i], served[i]) << "register " << 50 + i << " was read";
    }
    for (std::size_t i = 10; i < 26; ++i) {
        EXPECT_EQ(regs[i], 0xBEEF) << "register " << 50 + i << " keeps the last value";
    }
    EXPECT_TRUE(journal().entries().empty()) << "no round from mixed data";
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);
    EXPECT_EQ(server_->requestsReceived(), 11u) << "the remaining registers are not requested";

    server_->setFault(fieldsim::Fault::None);
    device_.RefreshStatus();
    EXPECT_EQ(events<ev::SendSP>(&device_).size(), 1u) << "the next healthy poll publishes";
    // The last word was still 0xBEEF after the failed poll, so 0xFFFF here shows that the healthy
    // poll read to the end.
    EXPECT_EQ(RecordRegs()[25], 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Faults, PartialPollTest,
                         ::testing::Values(PartialCase{"Exception", fieldsim::Fault::ExceptionFrom},
                                           PartialCase{"Closed", fieldsim::Fault::CloseAt}),
                         [](const ::testing::TestParamInfo<PartialCase>& row) { return std::string(row.param.name); });

TEST_F(PollCycleTest, BusyStateHoldsOffUntilTheLastRoundIsSixtyOneSecondsOld)
{
    // The same state that control code 320 leaves behind, set directly because this test is only
    // about its expiry.
    device_.pollState_ = 320;
    device_.ageLastRound(60);
    device_.RefreshStatus();
    EXPECT_EQ(server_->connectionsAccepted(), 0u) << "60 s: skipped";
    EXPECT_EQ(device_.pollState_, 320);

    device_.ageLastRound(61);
    device_.RefreshStatus();
    EXPECT_EQ(server_->connectionsAccepted(), 1u) << "61 s: polled";
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(events<ev::SendSP>(&device_).size(), 1u);
}

TEST_F(PollCycleTest, ReplyAfterTheTimeoutIsNeverTakenForTheNextAnswer)
{
    // libmodbus's default response timeout is half a second.
    server_->setFault(fieldsim::Fault::Delay, 0, 800);
    device_.RefreshStatus();
    EXPECT_TRUE(journal().entries().empty());
    EXPECT_EQ(device_.pollState_, 0);

    server_->setFault(fieldsim::Fault::None);
    // Every word differs from the earlier set, so a late answer would be noticed: the first
    // register would read 0x1000 instead of 0x2000.
    server_->setValues(Pattern(0x2000));
    device_.RefreshStatus();
    ASSERT_EQ(events<ev::SendSP>(&device_).size(), 1u);
    const auto expected = Pattern(0x2000);
    EXPECT_EQ(RecordRegs(), std::vector<std::uint16_t>(expected.begin(), expected.end()));
}

TEST_F(PollCycleTest, NamesAndMalformedAddressesAreNeverTried)
{
    // Covers a name that normally resolves to this very machine, a plain word, an octet above 255,
    // five parts, and a string longer than the 15 characters of the longest dotted address.
    for (const char* address : {"localhost", "not-an-ip", "999.1.1.1", "127.0.0.1.1", "12345678901234567890"}) {
        device_.deviceIp_ = address;
        const int before = inetSocketsCreated;
        EXPECT_EQ(device_.RefreshStatus(), 0) << address;
        EXPECT_EQ(inetSocketsCreated - before, 0) << address << " made a socket";
        EXPECT_EQ(device_.pollState_, 0) << address;
        EXPECT_EQ(device_.modbusCtx_, nullptr) << address;
    }
    EXPECT_EQ(server_->connectionsAccepted(), 0u);
    EXPECT_TRUE(journal().entries().empty());

    device_.deviceIp_ = "127.0.0.1";
    // Without this counterpart, the zero differences above would also pass if the counter were
    // never reached.
    const int before = inetSocketsCreated;
    device_.RefreshStatus();
    EXPECT_EQ(inetSocketsCreated - before, 1) << "the counter sees a real poll's socket";
}

TEST_F(PollCycleTest, ThousandPollsAlternatingFaultsLeakNothing)
{
    // Stored entries would grow the heap being measured; publications are therefore counted by the
    // subscriber.
    journal().setKeepRecords(false);
    int published = 0;
    const int id = journal().subscribe([&](const hostemu::JournalEntry& r) {
        published += std::holds_alternative<ev::SendSP>(r.event) ? 1 : 0;
    });
    const fieldsim::Fault faults[] = {fieldsim::Fault::ExceptionFrom, fieldsim::Fault::CloseAt,
                                      fieldsim::Fault::Refuse};
    auto pollRange = [&](int first, int last) {
        for (int poll = first; poll < last; ++poll) {
            if (poll % 2 == 0) {
                server_->setFault(fieldsim::Fault::None);
            } else {
                // Odd polls cycle through the three faults while the register moves. Poll 103
                // gives 51 % 3 = 0, ExceptionFrom, at register 50 + 25 = 75.
                server_->setFault(faults[(poll / 2) % 3], 50 + poll % 26);
            }
            device_.RefreshStatus();
        }
    };
    pollRange(0, 100);  // warm up allocator pools and libmodbus
    const int descriptors = SettledDescriptors();
    const auto heapInUse = mallinfo2().uordblks;
    const int publishedBefore = published;
    pollRange(100, 1100);
    journal().unsubscribe(id);

    // Polls 100 to 1099 contain 500 even numbers, and just those run without a fault.
    EXPECT_EQ(published - publishedBefore, 500);
    server_->setFault(fieldsim::Fault::None);
    EXPECT_TRUE(DescriptorsSettleAt(descriptors)) << testkit::OpenDescriptors() << " descriptors open, " << descriptors
                                                  << " before";
    EXPECT_EQ(device_.pollState_, 0);
    // The margin absorbs allocator noise yet is tight: 66 bytes lost per poll would add 66000 and
    // exceed 65536.
    EXPECT_LT(mallinfo2().uordblks, heapInUse + 64 * 1024) << "heap in use grew across 1000 polls";
}

}  // namespace
