// Field devices that misbehave: every poll against them ends without a round, leaves the device
// idle and leaks nothing, and the next poll of a healthy device publishes correct data.
#include "device/rizodar7.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testkit/Descriptors.h"
#include "testkit/ScriptedServer.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;
using testkit::Reply;

namespace {

constexpr std::uint16_t kHealthyBase = 0x0700;
// The value the scripted device answers for a register before it misbehaves.
constexpr std::uint16_t kScriptedBase = 0x5000;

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
        const int descriptors = testkit::SettledDescriptors();
        device_.devicePort_ = port;
        EXPECT_EQ(device_.RefreshStatus(), 0);
        EXPECT_TRUE(journal().entries().empty()) << "no round from a failed poll";
        EXPECT_EQ(device_.pollState_, 0);
        EXPECT_EQ(device_.modbusCtx_, nullptr);
        EXPECT_TRUE(testkit::DescriptorsSettleAt(descriptors)) << "a descriptor leaked";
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

// Correct replies (kScriptedBase + register) for the first `answered` registers, then `faulty`.
std::vector<Reply> AnswerThen(std::size_t answered, Reply faulty)
{
    std::vector<Reply> script;
    for (std::size_t i = 0; i < answered; ++i) {
        script.push_back(testkit::RegisterReply(static_cast<std::uint16_t>(kScriptedBase + kFirstRegister + i)));
    }
    script.push_back(std::move(faulty));
    return script;
}

// Bytes that are no Modbus frame, and keep the client waiting for more.
const std::vector<std::uint8_t> kNoFrame = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// A correct reply to register 60 (as the script's eleventh) bent by `bend`.
template <typename Bend>
Reply Bent(std::uint8_t flags, Bend bend)
{
    Reply reply = testkit::RegisterReply(kScriptedBase + 60, flags);
    bend(reply);
    return reply;
}

struct ScriptedCase {
    const char* name;
    std::vector<Reply> script;  // one reply per request, in order
    int failsAtRegister;        // the poll's last request; the registers before it were answered
};

void PrintTo(const ScriptedCase& c, std::ostream* os)
{
    *os << c.name;
}

const ScriptedCase kScriptedCases[] = {
    // bytes that are no Modbus frame; the connection stays open
    {"Garbage", AnswerThen(10, Reply{Reply::kHoldOpen, kNoFrame}), 60},
    // a well-formed reply to another request
    {"WrongTransactionId", AnswerThen(10, testkit::RegisterReply(kScriptedBase + 60, Reply::kOtherTransactionId)), 60},
    // a reply for function 4 instead of 3
    {"WrongFunction", AnswerThen(10, Bent(0, [](Reply& r) { r.bytes[7] = 4; })), 60},
    // half a reply, then an orderly close
    {"ShortReply", AnswerThen(10, Bent(Reply::kCloseAfter | Reply::kCloseInOrder, [](Reply& r) { r.bytes.resize(6); })), 60},
    // a reply announcing more register bytes than ever come (libmodbus sizes a reply by its byte
    // count, not by the header's length field); the connection stays open
    {"OversizedLength", AnswerThen(10, Bent(Reply::kHoldOpen, [](Reply& r) { r.bytes[8] = 250; })), 60},
    // the connection is reset (RST) instead of answered
    {"Reset", AnswerThen(10, Reply{Reply::kCloseAfter, {}}), 60},
    // the first request already gets a reset, the last one garbage: no round either way
    {"ResetAtTheFirstRegister", AnswerThen(0, Reply{Reply::kCloseAfter, {}}), 50},
    {"GarbageAtTheLastRegister", AnswerThen(25, Reply{Reply::kHoldOpen, kNoFrame}), 75},
};

class ScriptedMisbehaviourTest : public HostileDeviceTest, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedMisbehaviourTest, FailsCleanlyAtTheFaultyReply)
{
    const ScriptedCase& c = GetParam();
    testkit::ScriptedServer hostileDevice(c.script);
    ExpectFailedPoll(hostileDevice.port());
    hostileDevice.stop();
    EXPECT_EQ(hostileDevice.requests().size(), static_cast<std::size_t>(c.failsAtRegister - kFirstRegister + 1))
        << "the poll gives up at the faulty reply";
    const auto answered = static_cast<std::size_t>(c.failsAtRegister - kFirstRegister);
    for (std::size_t i = 0; i < answered; ++i) {
        EXPECT_EQ(device_.data_.regs[i], kScriptedBase + kFirstRegister + i) << "register " << kFirstRegister + i << " was answered";
    }
    for (std::size_t i = answered; i < static_cast<std::size_t>(kRegisterCount); ++i) {
        EXPECT_EQ(device_.data_.regs[i], 0xBEEF) << "register " << kFirstRegister + i << " keeps its value";
    }
    ExpectHealthyPollPublishes();
}

INSTANTIATE_TEST_SUITE_P(Replies, ScriptedMisbehaviourTest, ::testing::ValuesIn(kScriptedCases),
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
