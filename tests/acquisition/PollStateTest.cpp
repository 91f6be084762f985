// The poll's busy mark and the age of the last round: hold-offs that arrive during a poll, rounds
// that raise, and ages counted in whole local seconds that must not follow steps of the local clock.
#include "device/rizodar7.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "sdk/RoundClock.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

using testsupport::Rizodar7Probe;
namespace ev = hostemu::ev;

namespace {

class PollStateTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        Attach(device_);
    }

    void Attach(Rizodar7Probe& device) const
    {
        device.deviceIp_ = "127.0.0.1";
        device.devicePort_ = server_->port();
    }

    std::size_t Rounds(const SMDVDevice& device) const { return events<ev::SendSP>(&device).size(); }

    // The hold-off keeps the next polls away until the last round is 61 s old, then it polls.
    void ExpectHeldOffUntilStale(Rizodar7Probe& device)
    {
        const auto connections = server_->connectionsAccepted();
        const auto rounds = Rounds(device);
        device.RefreshStatus();
        device.ageLastRound(60);
        device.RefreshStatus();
        EXPECT_EQ(server_->connectionsAccepted(), connections) << "held off while the round is younger than 61 s";
        EXPECT_EQ(device.pollState_, 320);
        device.ageLastRound(61);
        device.RefreshStatus();
        EXPECT_EQ(server_->connectionsAccepted(), connections + 1) << "polls once the round is 61 s old";
        EXPECT_EQ(Rounds(device), rounds + 1);
        EXPECT_EQ(device.pollState_, 0);
    }

    std::unique_ptr<fieldsim::Server> server_;
    Rizodar7Probe device_;
};

TEST_F(PollStateTest, HoldOffSentDuringASlowPollIsKept)
{
    server_->setFault(fieldsim::Fault::Delay, 0, 20);  // about half a second for the whole poll
    std::uint64_t requestsBeforeHoldOff = 0;
    std::thread control([&] {
        // Sent once the poll has its third request under way, bounded by a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_->requestsReceived() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        requestsBeforeHoldOff = server_->requestsReceived();
        int written = 0;
        EXPECT_EQ(device_.DeviceIoControl(320, "{}", 2, nullptr, 0, written), 0);
    });
    device_.RefreshStatus();
    control.join();
    ASSERT_EQ(Rounds(device_), 1u) << "the slow poll itself completes";
    ASSERT_GE(requestsBeforeHoldOff, 3u);
    ASSERT_LT(requestsBeforeHoldOff, 26u) << "the hold-off came while registers were still being read";
    EXPECT_EQ(device_.pollState_, 320) << "the end of the poll keeps the hold-off";

    server_->setFault(fieldsim::Fault::None);
    ExpectHeldOffUntilStale(device_);
}

TEST_F(PollStateTest, HoldOffSentFromInsideTheRoundIsKept)
{
    // A host that answers a control request while the round's host calls run, on the same thread.
    bool sent = false;
    testsupport::Subscription controlDuringRound([&](const hostemu::JournalEntry& entry) {
        if (!sent && std::holds_alternative<ev::SendSP>(entry.event)) {
            sent = true;
            int written = 0;
            device_.DeviceIoControl(320, "{}", 2, nullptr, 0, written);
        }
    });
    device_.RefreshStatus();
    ASSERT_TRUE(sent);
    EXPECT_EQ(device_.pollState_, 320);
    ExpectHeldOffUntilStale(device_);
}

// A device class whose round hook raises, as a host call or the values object may.
class RaisingDevice : public Rizodar7Probe {
public:
    bool raise = true;
    void RunCheckThreshold() override
    {
        if (raise) {
            throw std::runtime_error("host call failed");
        }
    }
};

TEST_F(PollStateTest, RoundThatRaisesReachesTheCallerAndLeavesThePollIdle)
{
    RaisingDevice device;
    Attach(device);
    EXPECT_THROW(device.RefreshStatus(), std::runtime_error);
    EXPECT_EQ(device.pollState_, 0);
    EXPECT_EQ(device.modbusCtx_, nullptr);
    EXPECT_EQ(Rounds(device), 1u) << "the record was published before the hook raised";

    device.raise = false;
    device.RefreshStatus();
    EXPECT_EQ(server_->connectionsAccepted(), 2u) << "the next call polls at once";
    EXPECT_EQ(Rounds(device), 2u);
}

TEST_F(PollStateTest, HoldOffSentBeforeARoundThatRaisesIsKept)
{
    RaisingDevice device;
    Attach(device);
    testsupport::Subscription controlDuringRound([&](const hostemu::JournalEntry& entry) {
        if (std::holds_alternative<ev::SendSP>(entry.event)) {
            int written = 0;
            device.DeviceIoControl(320, "{}", 2, nullptr, 0, written);
        }
    });
    EXPECT_THROW(device.RefreshStatus(), std::runtime_error);
    EXPECT_EQ(device.pollState_, 320);
}

std::string ValueAnswer(const rizodar7& device)
{
    try {
        device.Get_Value(0, "any");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "a value";
}

// Moves the round clock forward, and the local clock by switching the process's time zone, which
// is what the end of summer time does to local_time(); the machine's clock is never touched. Rounds
// fall on the start of a local second, so that ages come out whole.
class ClockStepTest : public PollStateTest {
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ")) {
            savedZone_ = zone;
        }
        SetZone("UTC0");
        shiftNanos = 0;
        sdk::roundClock = &ShiftedClock;
        sdk::wallClock = &WholeSecondWall;
        PollStateTest::SetUp();
    }

    void TearDown() override
    {
        PollStateTest::TearDown();
        sdk::roundClock = &sdk::SteadyNow;
        sdk::wallClock = &sdk::WallNow;
        if (savedZone_) {
            SetZone(savedZone_->c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
    }

    static void SetZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

    static void AdvanceRoundClock(int seconds) { shiftNanos += std::int64_t{seconds} * 1'000'000'000; }

    static inline std::atomic<std::int64_t> shiftNanos{0};
    static std::chrono::steady_clock::time_point ShiftedClock()
    {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(shiftNanos.load());
    }
    static std::chrono::system_clock::time_point WholeSecondWall()
    {
        return std::chrono::floor<std::chrono::seconds>(sdk::WallNow());
    }

    std::optional<std::string> savedZone_;
};

struct ClockStepCase {
    const char* name;
    const char* zoneAfterRound;  // POSIX TZ: UTC+1 is one hour behind UTC, UTC-1 one hour ahead
    int secondsLater;
    const char* answer;
    bool polls;
};

void PrintTo(const ClockStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockStepAges : public ClockStepTest, public ::testing::WithParamInterface<ClockStepCase> {};

TEST_P(ClockStepAges, AgeOfTheLastRoundIgnoresLocalClockSteps)
{
    const ClockStepCase& c = GetParam();
    device_.RefreshStatus();
    ASSERT_EQ(Rounds(device_), 1u);
    int written = 0;
    device_.DeviceIoControl(320, "{}", 2, nullptr, 0, written);

    SetZone(c.zoneAfterRound);
    AdvanceRoundClock(c.secondsLater);
    EXPECT_EQ(ValueAnswer(device_), c.answer);
    device_.RefreshStatus();
    EXPECT_EQ(Rounds(device_), c.polls ? 2u : 1u) << (c.polls ? "the hold-off is over" : "still held off");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClockStepAges,
    ::testing::Values(ClockStepCase{"BackAnHourDeadFor61s", "UTC+1", 61, "数据已超时", true},
                      ClockStepCase{"BackAnHourFresh10s", "UTC+1", 10, "不支持变量", false},
                      ClockStepCase{"ForwardAnHourFresh10s", "UTC-1", 10, "不支持变量", false},
                      ClockStepCase{"ForwardAnHourFresh60s", "UTC-1", 60, "不支持变量", false},
                      ClockStepCase{"NoStepDeadFor61s", "UTC0", 61, "数据已超时", true}),
    [](const ::testing::TestParamInfo<ClockStepCase>& row) { return std::string(row.param.name); });

// Both clocks frozen and moved by the test: a round at a chosen point of its local second, then a
// chosen time later. Ages are whole local seconds, so a round late in its second goes stale early.
class RoundPhaseTest : public ClockStepTest {
protected:
    void SetUp() override
    {
        ClockStepTest::SetUp();
        steadyNanos = std::int64_t{1000} * 1'000'000'000;
        sdk::roundClock = &FrozenSteady;
        sdk::wallClock = &FrozenWall;
    }

    static void Advance(std::int64_t steadyMs, std::int64_t wallMs)
    {
        steadyNanos += steadyMs * 1'000'000;
        wallNanos += wallMs * 1'000'000;
    }

    // 2024-01-01 00:00:00 UTC
    static constexpr std::int64_t kWallSecond = 1'704'067'200;
    static inline std::atomic<std::int64_t> steadyNanos{0};
    static inline std::atomic<std::int64_t> wallNanos{0};
    static std::chrono::steady_clock::time_point FrozenSteady()
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyNanos.load()));
    }
    static std::chrono::system_clock::time_point FrozenWall()
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wallNanos.load())));
    }
};

struct PhaseCase {
    const char* name;
    int phaseMs;      // how far into its local second the round ran
    int elapsedMs;    // from the round to the question
    bool stepBack;    // the local clock is set back an hour in between
    bool stale;
};

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundPhaseAges : public RoundPhaseTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(RoundPhaseAges, StaleFromTheSixtyFirstWholeLocalSecond)
{
    const PhaseCase& c = GetParam();
    wallNanos = kWallSecond * 1'000'000'000 + std::int64_t{c.phaseMs} * 1'000'000;
    device_.RefreshStatus();
    ASSERT_EQ(Rounds(device_), 1u);
    EXPECT_EQ(device_.lastDataTime_, boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1)))
        << "the host's round time is the local second";
    int written = 0;
    device_.DeviceIoControl(320, "{}", 2, nullptr, 0, written);

    Advance(c.elapsedMs, c.elapsedMs - (c.stepBack ? 3'600'000 : 0));
    EXPECT_EQ(ValueAnswer(device_), c.stale ? "数据已超时" : "不支持变量");
    device_.RefreshStatus();
    EXPECT_EQ(Rounds(device_), c.stale ? 2u : 1u) << (c.stale ? "the hold-off is over" : "still held off");
}

// For each phase the last moment of whole-second age 60 and the first of 61.
INSTANTIATE_TEST_SUITE_P(
    Phases, RoundPhaseAges,
    ::testing::Values(PhaseCase{"StartOfSecondAge60", 0, 60'999, false, false},
                      PhaseCase{"StartOfSecondAge61", 0, 61'000, false, true},
                      PhaseCase{"HalfSecondAge60", 500, 60'499, false, false},
                      PhaseCase{"HalfSecondAge61", 500, 60'500, false, true},
                      PhaseCase{"LateInSecondAge60", 950, 60'049, false, false},
                      PhaseCase{"LateInSecondAge61", 950, 60'050, false, true},
                      PhaseCase{"LateInSecondSteppedBackAge60", 950, 60'049, true, false},
                      PhaseCase{"LateInSecondSteppedBackAge61", 950, 60'050, true, true}),
    [](const ::testing::TestParamInfo<PhaseCase>& row) { return std::string(row.param.name); });

TEST_F(ClockStepTest, RoundTimesForTheHostStayOnTheLocalClock)
{
    SetZone("UTC-1");
    device_.RefreshStatus();
    const auto local = boost::posix_time::second_clock::local_time();
    const auto universal = boost::posix_time::second_clock::universal_time();
    const auto offset = (local - universal).total_seconds();
    ASSERT_TRUE(offset >= 3599 && offset <= 3601) << "the zone switch moved local_time(): " << offset;
    EXPECT_LE((local - device_.lastDataTime_).total_seconds(), 1);
    EXPECT_GE((local - device_.lastDataTime_).total_seconds(), 0);
}

}  // namespace
