/*
 * Sends control requests to a device and checks the returned result, the output buffer, the
 * device's state and what the emulated host was handed. Codes 310 and 320 carry JSON, which
 * reaches the host only if it parses, while code 100 reports the stored control result and goes to
 * the host in any case. The host's calls are read back from a journal, so a refused request is
 * recognised by its absence there. Results set on the host differ from -1, which tells its answer
 * from the device's refusal.
 */
#include "device/rizodar7.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

using testsupport::Rizodar7Probe;
namespace ev = hostemu::ev;

namespace {

struct ControlCase {
    const char* name;
    int code;
    const char* text;  // null: no input buffer
    int inLen;         // -1: the text's length
    bool handedToHost;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ControlCase. Failures then show the case name instead of raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlRequestsTest : public testsupport::HostFixture, public ::testing::WithParamInterface<ControlCase> {
protected:
    Rizodar7Probe device;
};

class DeepControlTextTest : public testsupport::HostFixture {
protected:
    Rizodar7Probe device;
};

TEST_P(ControlRequestsTest, JsonRequestsGoToTheHostOnlyWhenTheyParse)
{
    const ControlCase& c = GetParam();
    hostemu::host().deviceIoControlResult = 42;
    // A row with null text must give its own length, as strlen cannot take null. Since -1 is the
    // marker here, the negative length case uses -2.
    const int inLen = c.inLen == -1 ? static_cast<int>(std::strlen(c.text)) : c.inLen;
    unsigned char out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    int written = 77;

    const int result = device.DeviceIoControl(c.code, c.text, inLen, out, sizeof out, written);

    const auto calls = events<ev::DeviceIoControl>(&device);
    if (c.handedToHost) {
        EXPECT_EQ(result, 42);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, c.code);
        EXPECT_EQ(calls[0].inLen, inLen);
        // Only the first inLen bytes count: for "{}garbage" with length 2 the host must get "{}".
        EXPECT_EQ(std::string(calls[0].in.begin(), calls[0].in.end()), std::string(c.text, inLen));
        EXPECT_EQ(calls[0].outLen, 8);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(written, 77) << "the device writes no output for a JSON request";
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(device.pollState_, c.code == 320 ? 320 : 0) << "320 holds off polling even when refused";
    EXPECT_EQ(device.controlResult_, -1);
}

// CutShort310 passes only the first five bytes, {"sig, which do not parse. The names become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Codes, ControlRequestsTest,
    ::testing::Values(ControlCase{"SignalIdText310", 310, R"({"signal_id":"T01-001-01"})", -1, true},
                      ControlCase{"NoSignalId310", 310, R"({"other":1})", -1, true},
                      ControlCase{"NullSignalId310", 310, R"({"signal_id":null})", -1, true},
                      ControlCase{"EmptySignalId310", 310, R"({"signal_id":""})", -1, true},
                      ControlCase{"CommentedJson310", 310, "// note\n{\"signal_id\":\"a\"}", -1, true},
                      ControlCase{"NotJson310", 310, "abc", -1, false},
                      ControlCase{"Empty310", 310, "", 0, false},
                      ControlCase{"OnlyTheFirstInLenBytes310", 310, "{}garbage", 2, true},
                      ControlCase{"CutShort310", 310, R"({"signal_id":"a"})", 5, false},
                      ControlCase{"Parsable320", 320, R"({"signal_id":"a"})", -1, true},
                      ControlCase{"NotJson320", 320, "abc", -1, false},
                      ControlCase{"NegativeLength320", 320, "{}", -2, false},
                      ControlCase{"NullBufferWithLength310", 310, nullptr, 16, false}),
    [](const ::testing::TestParamInfo<ControlCase>& row) { return std::string(row.param.name); });

TEST_F(DeepControlTextTest, TextNestedTooDeeplyIsRefusedLikeOtherUnparsableText)
{
    // None of the 5000 brackets is ever closed. The refusal must come back as -1 and not as an
    // exception, which would fail the test.
    const std::string nested(5000, '[');
    for (int code : {310, 320}) {
        int written = 0;
        EXPECT_EQ(device.DeviceIoControl(code, nested.data(), static_cast<int>(nested.size()), nullptr, 0, written), -1)
            << code;
    }
    EXPECT_TRUE(events<ev::DeviceIoControl>(&device).empty());
}

class OtherCodesTest : public testsupport::HostFixture {
protected:
    Rizodar7Probe device;
};

TEST_F(OtherCodesTest, StoredResultIsWrittenBeforeTheHostIsCalled)
{
    hostemu::host().deviceIoControlResult = 5;
    // The buffer has six bytes but only four are offered to the call, so the fifth shows a write
    // past the end.
    unsigned char out[6] = {1, 2, 3, 4, 5, 6};
    int written = 0;
    EXPECT_EQ(device.DeviceIoControl(100, "x", 1, out, 4, written), 5);
    EXPECT_EQ(written, 4);
    const auto calls = events<ev::DeviceIoControl>(&device);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outWrittenAtCall, 4);
    EXPECT_EQ(calls[0].outAtCall, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(out[4], 5) << "nothing beyond the four bytes";
    EXPECT_EQ(device.pollState_, 0);
}

TEST_F(OtherCodesTest, SmallOrMissingOutputIsLeftAlone)
{
    struct Row {
        int outLen;
        bool nullOut;
    };
    // Three is one short of the four bytes the result needs. Unlike a JSON request, which leaves
    // written alone, these calls must turn the 99 into 0.
    for (const Row row : {Row{3, false}, Row{0, false}, Row{-1, false}, Row{16, true}}) {
        hostemu::host().reset();
        unsigned char out[3] = {7, 7, 7};
        int written = 99;
        device.DeviceIoControl(100, nullptr, 0, row.nullOut ? nullptr : out, row.outLen, written);
        EXPECT_EQ(written, 0) << row.outLen;
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(events<ev::DeviceIoControl>(&device).size(), 1u) << "the request still goes to the host";
    }
}

TEST_F(OtherCodesTest, Code320HoldsOffPollingUntilTheLastRoundIsStale)
{
    device.deviceIp_ = "127.0.0.1";
    device.devicePort_ = 1;  // never reached while held off
    device.RoundDone();
    device.ageLastRound(10);
    int written = 0;
    device.DeviceIoControl(320, "{}", 2, nullptr, 0, written);
    // Clears the journal entry of the control request itself, so the empty journal below speaks
    // for RefreshStatus alone.
    hostemu::host().reset();
    device.RefreshStatus();
    EXPECT_EQ(device.pollState_, 320) << "skipped without touching the state";
    EXPECT_TRUE(journal().entries().empty());
}

}  // namespace
