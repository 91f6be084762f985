#include "plugin/DevicePoll.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "check/SettingsAudit.h"
#include "fieldsim/Server.h"
#include "plugin/PollOutcome.h"
#include "sdk/RoundClock.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

// devhost's model of a poll against the plugin's own RefreshStatus, compiled in: which address texts
// it polls (the audit and the outcome of a poll without calls), and when a hold-off ends.
namespace {

namespace ev = hostemu::ev;

class PollModelAgreement : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        device_.devicePort_ = server_->port();
    }

    std::size_t Rounds() const { return events<ev::SendSP>(&device_).size(); }

    std::unique_ptr<fieldsim::Server> server_;
    testsupport::Rizodar7Probe device_;
};

struct AddressCase {
    const char* text;
    bool polled;  // every accepted text here reaches the simulator on loopback
};

TEST_F(PollModelAgreement, TheAuditAndTheOutcomeAcceptExactlyTheAddressesThePluginPolls)
{
    const AddressCase cases[] = {
        {"127.0.0.1", true},   {"127.1", true},       {"2130706433", true},       {"0x7f.0.0.01", true},
        {"127.0.0.1 ", true},  {"localhost", false},  {"255.255.255.255", false}, {"4294967295", false},
        {" 127.0.0.1", false}, {"127.0.0.1x", false}, {"127.0.0.256", false},     {"::1", false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        hostemu::host().reset();
        device_.deviceIp_ = c.text;
        device_.RefreshStatus();
        ASSERT_EQ(Rounds(), c.polled ? 1u : 0u) << "the plugin's own verdict differs from the table";

        devhost::AuditedDevice audited;
        audited.address = c.text;
        audited.settings = Json::Value(Json::objectValue);
        audited.settings["appSetting"]["b_mode"] = 2;  // no signal-ID file to look for
        bool warned = false;
        for (const devhost::SettingsFinding& f : devhost::AuditDeviceSettings(audited)) {
            warned = warned || (f.key == "ip" && f.level == devhost::SettingsFinding::Level::Warning);
        }
        EXPECT_EQ(warned, !c.polled) << "the audit's verdict";

        // A poll that made no libmodbus call and left the device idle: a refused descriptor for an
        // address the plugin polls, an invalid address otherwise.
        devhost::PollContext context;
        context.ip = c.text;
        context.pollStateAfter = 0;
        devhost::PollOutcome outcome;
        devhost::Classify(devhost::ModbusTrace{}, context, outcome);
        EXPECT_EQ(outcome.outcome == devhost::Outcome::InvalidAddress, !c.polled) << "the outcome's verdict";
    }
}

// Both clocks frozen and moved together by the test, as the plugin's clock seams allow.
std::atomic<std::int64_t> frozenNanos{0};

std::chrono::steady_clock::time_point FrozenSteady()
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(frozenNanos.load()));
}

std::chrono::system_clock::time_point FrozenWall()
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(frozenNanos.load())));
}

class HoldOffEnd : public PollModelAgreement {
protected:
    void SetUp() override
    {
        PollModelAgreement::SetUp();
        sdk::roundClock = &FrozenSteady;
        sdk::wallClock = &FrozenWall;
        device_.deviceIp_ = "127.0.0.1";
    }

    void TearDown() override
    {
        sdk::roundClock = &sdk::SteadyNow;
        sdk::wallClock = &sdk::WallNow;
        PollModelAgreement::TearDown();
    }

    static void SetNowMs(std::int64_t ms) { frozenNanos = ms * 1'000'000; }
};

TEST_F(HoldOffEnd, DevhostsHoldEndIsTheFirstMomentThePluginPollsAgain)
{
    // 2024-01-01 00:00:00 UTC, and rounds early and late in their local second.
    constexpr std::int64_t kSecondMs = 1'704'067'200'000;
    for (const std::int64_t phaseMs : {0, 1, 500, 999}) {
        SCOPED_TRACE("round " + std::to_string(phaseMs) + " ms into its second");
        hostemu::host().reset();
        const std::int64_t roundMs = kSecondMs + phaseMs;
        SetNowMs(roundMs);
        device_.RefreshStatus();
        ASSERT_EQ(Rounds(), 1u);
        int written = 0;
        device_.DeviceIoControl(320, "{}", 2, nullptr, 0, written);

        const std::int64_t endsMs = devhost::HoldEndsMs(roundMs);
        SetNowMs(endsMs - 1);
        device_.RefreshStatus();
        EXPECT_EQ(Rounds(), 1u) << "still held off 1 ms before devhost says the hold ends";
        SetNowMs(endsMs);
        device_.RefreshStatus();
        EXPECT_EQ(Rounds(), 2u) << "polls again when devhost says the hold ends";
    }
}

}  // namespace
