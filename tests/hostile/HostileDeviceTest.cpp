// Field devices that misbehave: every poll against them ends without a round, leaves the device
// idle and leaks nothing, and the next poll of a healthy device publishes correct data.
#include "device/rizodar7.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ScriptedDevice.h"
#include "fieldsim/Server.h"
#include "testsupport/Descriptors.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;
using hostile::Misbehaviour;

namespace {

constexpr std::uint16_t kHealthyBase = 0x0700;

class HostileDeviceTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        fieldsim::Config config;
        for (std::size_t i = 0; i < config.values.size(); ++i) {
            config.values[i] = static_cast<std::uint16_t>(kHealthyBase + i);
        }
        healthy_ = std::make_unique<fieldsim::Server>(config);
        healthy_->start();
        device_.deviceIp_ = "127.0.0.1";
        for (auto& word : device_.data_.regs) {
            word = 0xBEEF;
        }
    }

    // Polls the device at `port`; the poll must fail cleanly.
    void ExpectFailedPoll(std::uint16_t port)
    {
        const int descriptors = testsupport::SettledDescriptors();
        device_.devicePort_ = port;
        EXPECT_EQ(device_.RefreshStatus(), 0);
        EXPECT_TRUE(journal().entries().empty()) << "no round from a failed poll";
        EXPECT_EQ(device_.pollState_, 0);
        EXPECT_EQ(device_.modbusCtx_, nullptr);
        EXPECT_TRUE(testsupport::DescriptorsSettleAt(descriptors)) << "a descriptor leaked";
    }

    void ExpectHealthyPollPublishes()
    {
        device_.devicePort_ = healthy_->port();
        device_.RefreshStatus();
        const auto sent = events<ev::SendSP>(&device_);
        ASSERT_EQ(sent.size(), 1u);
        for (std::size_t i = 0; i < 26; ++i) {
            const auto word = static_cast<std::uint16_t>(sent[0].bytes[4 + 2 * i] | (sent[0].bytes[5 + 2 * i] << 8));
            EXPECT_EQ(word, kHealthyBase + i) << "register " << 50 + i;
        }
    }

    std::unique_ptr<fieldsim::Server> healthy_;
    testsupport::Rizodar7Probe device_;
};

struct ScriptedCase {
    const char* name;
    Misbehaviour misbehaviour;
};

void PrintTo(const ScriptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedMisbehaviourTest : public HostileDeviceTest, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedMisbehaviourTest, FailsCleanlyAtRegisterSixty)
{
    hostile::ScriptedDevice hostileDevice(GetParam().misbehaviour);
    ExpectFailedPoll(hostileDevice.port());
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(device_.data_.regs[i], 0x5000 + 50 + i) << "register " << 50 + i << " was answered";
    }
    for (std::size_t i = 10; i < 26; ++i) {
        EXPECT_EQ(device_.data_.regs[i], 0xBEEF) << "register " << 50 + i << " keeps its value";
    }
    ExpectHealthyPollPublishes();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptedMisbehaviourTest,
    ::testing::Values(ScriptedCase{"Garbage", Misbehaviour::Garbage},
                      ScriptedCase{"WrongTransactionId", Misbehaviour::WrongTransactionId},
                      ScriptedCase{"WrongFunction", Misbehaviour::WrongFunction},
                      ScriptedCase{"ShortReply", Misbehaviour::ShortReply},
                      ScriptedCase{"OversizedLength", Misbehaviour::OversizedLength},
                      ScriptedCase{"Reset", Misbehaviour::Reset}),
    [](const ::testing::TestParamInfo<ScriptedCase>& row) { return std::string(row.param.name); });

TEST_F(HostileDeviceTest, AcceptsAndNeverAnswers)
{
    fieldsim::Config config;
    config.fault = fieldsim::Fault::Silent;
    fieldsim::Server silent(config);
    silent.start();
    ExpectFailedPoll(silent.port());
    EXPECT_EQ(silent.requestsReceived(), 1u) << "the poll gives up at the first unanswered request";
    ExpectHealthyPollPublishes();
}

TEST_F(HostileDeviceTest, AnswersSlowerThanTheResponseTimeout)
{
    fieldsim::Config config;
    config.fault = fieldsim::Fault::Delay;
    config.delayMs = 900;  // libmodbus waits half a second for a reply
    fieldsim::Server slow(config);
    slow.start();
    ExpectFailedPoll(slow.port());
    ExpectHealthyPollPublishes();
}

}  // namespace
