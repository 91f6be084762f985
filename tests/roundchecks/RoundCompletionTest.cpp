/*
 * Exercises the end of a device round: which host calls it makes, in what order, and what state it
 * leaves behind. Tests either call RoundDone directly or pass a stored 63-byte record to
 * LoadFromCache, which publishes and stores it when the length fits. The emulated host journals
 * the calls, so a test reads them back afterwards. Some tests subscribe to the journal instead, to
 * look at the device or to throw while the round is still running.
 */
#include "sdk/UniDataDevice.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "hostemu/DeviceTime.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"

using testsupport::Rizodar7Probe;
namespace ev = hostemu::ev;
namespace pt = boost::posix_time;

namespace {

// Gives every byte its own value, counting up from `fill`, so a shifted or truncated copy shows:
// Record(0x40) runs from 0x40 to 0x7e over the 63 bytes.
std::string Record(unsigned char fill)
{
    std::string record(sizeof(rizodar7_Data_t), static_cast<char>(fill));
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<char>(fill + i);
    }
    return record;
}

class RoundCompletionTest : public testsupport::HostFixture {
protected:
    Rizodar7Probe device;
};

TEST_F(RoundCompletionTest, HostCallsComeInRoundOrder)
{
    for (int mode : {0, 1, 3, 5}) {
        // The comparison below is exact, so each mode has to start with an empty journal.
        hostemu::host().reset();
        device.b_mode_ = mode;
        device.RoundDone();
        const std::vector<std::string> expected{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"};
        EXPECT_EQ(journal().calls(&device), expected) << "mode " << mode;
    }
}

TEST_F(RoundCompletionTest, LoadedRecordIsPublishedAndStoredWithTheRoundsTime)
{
    const std::string stored = Record(0x40);
    // Whole-second clock on purpose: the stamp has no fraction either, so a finer `before` could
    // lie later than a stamp taken in the same second.
    const pt::ptime before = pt::second_clock::local_time();
    ASSERT_EQ(device.LoadFromCache(stored), 1);
    const pt::ptime after = pt::second_clock::local_time();

    const auto sent = events<ev::SendSP>(&device);
    const auto history = events<ev::SaveDeviceHistory>(&device);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(sent[0].id, 5156);
    EXPECT_FALSE(sent[0].urgent);
    ASSERT_EQ(sent[0].bytes.size(), 63u);
    EXPECT_EQ(history[0].bytes, sent[0].bytes);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 56, sent[0].bytes.begin()))
        << "data id and registers as loaded";

    ttime_t deviceTime;
    // Bytes 56 to 62 hold the seven-byte device time. The round overwrites what the record carried
    // there, which is why only the first 56 bytes are compared with the input.
    std::copy(sent[0].bytes.begin() + 56, sent[0].bytes.end(), deviceTime.begin());
    const pt::ptime stamped = hostemu::FromDeviceTime(deviceTime);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(stamped, device.lastDataTime_);
    EXPECT_EQ(device.lastDataTime_.time_of_day().fractional_seconds(), 0) << "whole seconds";
    EXPECT_TRUE(device.dataReady_);
    EXPECT_EQ(device.statusWord_, 1);
}

TEST_F(RoundCompletionTest, RefusesEveryLengthButARecordsWithoutSideEffects)
{
    device.dataReady_ = false;
    const auto lastTime = device.lastDataTime_;
    for (int length : {0, 1, 62, 64, 126, -63}) {
        // For -63 the buffer still has 63 real bytes, so only the sign of the length is wrong. 126
        // is two whole records, which is refused as well.
        const std::string bytes(static_cast<std::size_t>(length < 0 ? 63 : length), '\x7f');
        EXPECT_EQ(device.LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()), length), 0) << length;
    }
    EXPECT_EQ(device.LoadFromCache(std::string(62, '\x7f')), 0);
    EXPECT_EQ(device.LoadFromCache(std::string(64, '\x7f')), 0);
    EXPECT_EQ(device.LoadFromCache(nullptr, 63), 0);

    // The refused buffers are filled with 0x7f, so even a partial copy would leave nonzero bytes
    // in data_.
    const unsigned char zeros[63] = {};
    EXPECT_EQ(std::memcmp(&device.data_, zeros, sizeof zeros), 0);
    EXPECT_FALSE(device.dataReady_);
    EXPECT_EQ(device.lastDataTime_, lastTime);
    EXPECT_TRUE(journal().entries().empty());
}

TEST_F(RoundCompletionTest, TextFormCountsBytesNotCharacters)
{
    std::string stored = Record(1);
    // A zero in the middle would end a C string after 10 bytes; the load succeeds only if the
    // string's own size is used.
    stored[10] = '\0';
    ASSERT_EQ(stored.size(), 63u);
    ASSERT_EQ(device.LoadFromCache(stored), 1);
    const auto sent = events<ev::SendSP>(&device);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[10], 0);
    EXPECT_EQ(sent[0].bytes[11], static_cast<unsigned char>(stored[11]));
}

TEST_F(RoundCompletionTest, CachedRecordReplacesTheDataId)
{
    device.dataId_ = 12;
    // Stamps 12 into data_ first, so that the 99 from the record's first four bytes (little-endian
    // 99, 0, 0, 0) has something to replace.
    device.InitSetting(Json::Value());
    std::string stored = Record(0);
    stored[0] = 99;
    stored[1] = stored[2] = stored[3] = 0;
    device.LoadFromCache(stored);
    EXPECT_EQ(device.data_.dataId, 99u);
}

TEST_F(RoundCompletionTest, LogsTheRuleValueCountAndEmptiesTheList)
{
    device.ruleValues_.resize(3);
    testsupport::StdoutCapture out;
    device.b_mode_ = 3;
    device.RoundDone();
    device.RoundDone();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"rvSize is 3", "rvSize is 0"}));
    const auto batches = events<ev::DoBatchCheckThreshold>(&device);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size, 3u);
    EXPECT_EQ(batches[1].size, 0u) << "the batch check is called with the empty list too";
    EXPECT_TRUE(device.ruleValues_.empty());
}

TEST_F(RoundCompletionTest, ThresholdFlagFollowsTheBatchCheck)
{
    hostemu::host().batchCheckResult = true;
    device.RoundDone();
    EXPECT_TRUE(device.thresholdFlag_);
    hostemu::host().batchCheckResult = false;
    device.RoundDone();
    EXPECT_FALSE(device.thresholdFlag_) << "cleared at the start of every round";
}

TEST_F(RoundCompletionTest, HistoryIsStoredAfterTheFlagIsFinal)
{
    hostemu::host().batchCheckResult = true;
    bool flagWhenStored = false;
    // Runs inside the SaveDeviceHistory call, so it sees the flag as it is at that moment and not
    // after the round.
    const int id = journal().subscribe([&](const hostemu::JournalEntry& r) {
        if (std::holds_alternative<ev::SaveDeviceHistory>(r.event)) {
            flagWhenStored = device.thresholdFlag_;
        }
    });
    device.RoundDone();
    journal().unsubscribe(id);
    EXPECT_TRUE(flagWhenStored);
}

TEST_F(RoundCompletionTest, HostErrorEndsTheRoundAtThatStep)
{
    device.ruleValues_.resize(2);
    const int id = journal().subscribe([](const hostemu::JournalEntry& r) {
        if (std::holds_alternative<ev::Reset>(r.event)) {
            throw std::runtime_error("host failure");
        }
    });
    EXPECT_THROW(device.RoundDone(), std::runtime_error);
    journal().unsubscribe(id);
    EXPECT_EQ(journal().calls(&device), (std::vector<std::string>{"SendSP", "Reset"}));
    EXPECT_EQ(device.ruleValues_.size(), 2u) << "the list is only emptied by a completed round";
    // The exception must not leave the mutex held; the unlock gives back what this try_lock took.
    EXPECT_TRUE(device.dataMutex_.try_lock());
    device.dataMutex_.unlock();
}

}  // namespace
