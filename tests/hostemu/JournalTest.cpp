/*
 * Checks how calls on a device's host operations reach the journal and its subscribers. Each call
 * passes through one shared journal, which stores an entry if records are kept and then notifies
 * the subscribers. The tests change subscriptions from inside a callback, switch the records off,
 * and make calls from several threads while subscriptions come and go. Journal and host settings
 * are reached through global accessors, so what one step sets holds for the calls after it.
 */
#include "hostemu/Journal.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/rizodar7.h"
#include "hostemu/EmulatedHost.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;

namespace {

class JournalTest : public testsupport::HostFixture {
protected:
    rizodar7 device_;  // calls below go to the host operations, the device's overrides bypassed
};

TEST_F(JournalTest, SubscribersChangedFromInsideACallbackTakeEffectForLaterCalls)
{
    std::vector<std::string> seen;
    // Negative means that the second subscriber does not exist yet, which lets the callback tell
    // its first run from its second.
    int late = -1;
    int self = 0;
    // The callback captures self by reference and reads it only on its second run, long after
    // subscribe() has returned the id.
    self = journal().subscribe([&](const hostemu::JournalEntry& record) {
        seen.push_back(std::string("first ") + hostemu::CallName(record.event) + " stored " +
                       std::to_string(journal().entries().size()));
        if (late < 0) {
            late = journal().subscribe([&](const hostemu::JournalEntry& r) {
                seen.push_back(std::string("late ") + hostemu::CallName(r.event));
            });
        } else {
            // The callback removes itself while it is running, so the journal has to cope with its
            // list changing in the middle of a notification.
            journal().unsubscribe(self);
        }
    });

    device_.SMDVDevice::Reset();
    device_.SMDVDevice::SendSP(1, nullptr, 0, false);
    device_.SaveDeviceHistory(nullptr, 0);

    // On Reset the first subscriber adds the late one, which does not see that call. On SendSP the
    // first removes itself and the late one already hears it. Only the late one is left for
    // SaveDeviceHistory. The stored counts 1 and 2 show that an entry is in place before the
    // callbacks run.
    EXPECT_EQ(seen, (std::vector<std::string>{"first Reset stored 1", "first SendSP stored 2", "late SendSP",
                                              "late SaveDeviceHistory"}));
    EXPECT_EQ(journal().calls(), (std::vector<std::string>{"Reset", "SendSP", "SaveDeviceHistory"}));
}

TEST_F(JournalTest, QuietJournalRecordsNothingAndHostResultsStay)
{
    journal().setKeepRecords(false);
    // recording() is false only while records are off and nobody is subscribed; the subscription
    // further down turns it true again.
    ASSERT_FALSE(journal().recording());
    // These results are set by the test, so the returns below show that the calls still reach the
    // host while nothing is recorded.
    hostemu::host().batchCheckResult = true;
    hostemu::host().initSettingResult = 7;
    hostemu::host().deviceIoControlResult = -3;
    hostemu::host().initResult = 0;
    const unsigned char bytes[3] = {1, 2, 3};
    int written = 0;

    EXPECT_EQ(device_.SMDVDevice::SendSP(5156, bytes, sizeof bytes, false), 1);
    EXPECT_TRUE(device_.DoBatchCheckThreshold({}));
    EXPECT_EQ(device_.SMDVDevice::InitSetting(Json::Value()), 7);
    EXPECT_EQ(device_.SMDVDevice::DeviceIoControl(1, bytes, 3, nullptr, 0, written), -3);
    EXPECT_EQ(device_.SMDVDevice::Init({}, 0, Json::Value()), 0);
    EXPECT_EQ(device_.SaveDeviceHistory(bytes, sizeof bytes), 1);
    EXPECT_TRUE(journal().entries().empty());

    // A subscriber alone makes calls visible again, with their whole payload.
    std::vector<std::uint8_t> sent;
    testsupport::Subscription watch([&](const hostemu::JournalEntry& record) {
        if (const auto* send = std::get_if<ev::SendSP>(&record.event)) {
            sent = send->bytes;
        }
    });
    EXPECT_TRUE(journal().recording());
    device_.SMDVDevice::SendSP(5156, bytes, sizeof bytes, false);
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(journal().entries().empty());
}

TEST_F(JournalTest, ConcurrentCallsAndSubscriptionChangesLoseNoEventOfAStandingSubscriber)
{
    // Without stored records the thousands of calls only exercise the notification of subscribers.
    journal().setKeepRecords(false);
    std::atomic<long> standing{0};
    // The counter is atomic because callbacks can run for several calling threads at once.
    testsupport::Subscription watch([&](const hostemu::JournalEntry&) { ++standing; });
    constexpr int kThreads = 4;
    constexpr int kCalls = 2000;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::atomic<long> transient{0};
        // The loop runs until the callers are done; the upper bound keeps it from going on
        // forever.
        for (int i = 0; i < 100000 && !done; ++i) {
            const int id = journal().subscribe([&](const hostemu::JournalEntry&) { ++transient; });
            journal().unsubscribe(id);
        }
    });
    std::vector<std::thread> callers;
    // One device per thread leaves the journal and host as the state the callers share.
    rizodar7 devices[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&devices, t] {
            for (int i = 0; i < kCalls; ++i) {
                devices[t].SMDVDevice::Reset();
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    // Set only after all callers have joined, so that subscriptions keep changing while calls are
    // being made.
    done = true;
    churn.join();
    // 4 threads with 2000 calls each must give exactly 8000: fewer means a lost event, more a
    // repeated one.
    EXPECT_EQ(standing.load(), long{kThreads} * kCalls);
}

}  // namespace
