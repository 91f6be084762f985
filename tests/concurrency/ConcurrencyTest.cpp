// What the host may do at the same time: control requests and cached records arrive on their own
// threads while the refresh thread polls. Built under ThreadSanitizer by the test script.
#include "device/rizodar7.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"

using testsupport::Rizodar7Probe;
namespace ev = hostemu::ev;

namespace {

// Both bytes of each word are equal, so a check does not depend on byte order, and a record that
// mixes the two sources shows at once.
constexpr std::uint16_t kServedWord = 0x1111;
constexpr std::uint16_t kCachedWord = 0xCCCC;

// Each test gets its own running simulator whose registers all hold kServedWord, so a published
// word tells whether it came from a poll or from a cached record.
class ConcurrencyTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        fieldsim::Config config;
        config.values.fill(kServedWord);
        server_ = std::make_unique<fieldsim::Server>(config);
        server_->start();
    }

    void Attach(Rizodar7Probe& device) const
    {
        device.deviceIp_ = "127.0.0.1";
        device.devicePort_ = server_->port();
    }

    // Every published record holds one source's registers throughout, never a mix.
    static void ExpectWholeRecords(const std::vector<ev::SendSP>& sent, std::size_t minimum)
    {
        // Without a minimum, an empty list would pass the loop below unchecked.
        EXPECT_GE(sent.size(), minimum);
        for (const auto& record : sent) {
            ASSERT_EQ(record.bytes.size(), 63u);
            const std::uint16_t first = static_cast<std::uint16_t>(record.bytes[4] | (record.bytes[5] << 8));
            EXPECT_TRUE(first == kServedWord || first == kCachedWord) << first;
            // Bytes 4 to 55 are 26 words of two bytes, low byte first: 0xCC and 0xCC give 0xCC |
            // 0xCC00 = 0xCCCC.
            for (std::size_t offset = 4; offset < 56; offset += 2) {
                const std::uint16_t word =
                    static_cast<std::uint16_t>(record.bytes[offset] | (record.bytes[offset + 1] << 8));
                ASSERT_EQ(word, first) << "torn record at offset " << offset;
            }
        }
    }

    std::unique_ptr<fieldsim::Server> server_;
    testsupport::StdoutCapture quiet_;
};

// Hold-offs and polls both write pollState_, so a poll's return to idle could wipe out a 320 that
// arrived meanwhile. The test aims one request into the last poll and checks the state left after
// it.
TEST_F(ConcurrencyTest, HoldOffRequestsWhileRefreshing)
{
    Rizodar7Probe device;
    Attach(device);
    constexpr int kPolls = 40;
    std::atomic<bool> done{false};
    // Requests the simulator had received when the last poll began: any request after that one
    // belongs to the last poll, which set its busy mark before sending it.
    std::atomic<std::uint64_t> lastPollBase{UINT64_MAX};
    std::thread refresh([&] {
        for (int poll = 0; poll < kPolls; ++poll) {
            // The count is taken before the call, so it cannot include a request of this last
            // poll.
            if (poll == kPolls - 1) {
                lastPollBase = server_->requestsReceived();
            }
            device.RefreshStatus();
            device.ageLastRound(120);  // let the next call poll even after a hold-off
        }
        done = true;
    });
    int requests = 0;
    bool heldOffDuringLastPoll = false;
    while (!done && requests < 1000000) {
        // Both numbers are read before the control request goes out. If the poll ends in between,
        // nothing is left to clear the 320, so the check after the loop still holds.
        const std::uint64_t base = lastPollBase;
        const bool lastPollUnderWay = base != UINT64_MAX && server_->requestsReceived() > base;
        int written = 0;
        EXPECT_NE(device.DeviceIoControl(320, "{}", 2, nullptr, 0, written), -1);
        ++requests;
        if (lastPollUnderWay) {
            heldOffDuringLastPoll = true;
            break;  // a later request would set 320 again and hide the loss of this one
        }
        std::this_thread::yield();
    }
    refresh.join();
    const int state = device.pollState_;
    if (heldOffDuringLastPoll) {
        EXPECT_EQ(state, 320) << "a hold-off sent while the last poll ran outlives it";
    } else {
        // No request is known to have fallen inside the last poll. One sent earlier may have been
        // overwritten by it, so both end states are allowed.
        EXPECT_TRUE(state == 0 || state == 320) << state;
    }
    ExpectWholeRecords(events<ev::SendSP>(&device), 1);
}

// Two threads publish through the same device at once, one from the wire and one from cached
// bytes. A buffer filled by both would show up as mixed words.
TEST_F(ConcurrencyTest, CachedRecordsWhileRefreshingNeverTearARecord)
{
    Rizodar7Probe device;
    Attach(device);
    std::string cached(63, '\0');
    for (std::size_t offset = 4; offset < 56; offset += 2) {
        cached[offset] = static_cast<char>(kCachedWord & 0xFF);
        cached[offset + 1] = static_cast<char>(kCachedWord >> 8);
    }
    std::thread refresh([&] {
        for (int poll = 0; poll < 30; ++poll) {
            device.RefreshStatus();
        }
    });
    std::thread cache([&] {
        for (int load = 0; load < 30; ++load) {
            EXPECT_EQ(device.LoadFromCache(cached), 1);
            std::this_thread::yield();
        }
    });
    refresh.join();
    cache.join();
    const auto sent = events<ev::SendSP>(&device);
    // The 30 cached loads each publish a record, and at least one poll must add its own: 30 + 1 =
    // 31.
    ExpectWholeRecords(sent, 31);
    EXPECT_EQ(events<ev::SaveDeviceHistory>(&device).size(), sent.size());
}

// With 26 answers delayed by 30 ms each, the poll takes about 780 ms, which leaves a wide window
// for a cached load in the middle of it.
TEST_F(ConcurrencyTest, CachedRecordDuringASlowPollIsPublishedWithoutWaitingForIt)
{
    Rizodar7Probe device;
    Attach(device);
    server_->setFault(fieldsim::Fault::Delay, 0, 30);  // most of a second for the 26 requests
    std::string cached(63, '\0');
    for (std::size_t offset = 4; offset < 56; offset += 2) {
        cached[offset] = static_cast<char>(kCachedWord & 0xFF);
        cached[offset + 1] = static_cast<char>(kCachedWord >> 8);
    }
    std::uint64_t answeredWhenLoaded = 0;
    std::size_t roundsWhenLoaded = 0;
    std::chrono::steady_clock::duration loadTook{};
    std::thread cache([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Three received requests prove that the poll is in its I/O with 23 still to come. The
        // deadline keeps a poll that never starts from hanging the test.
        while (server_->requestsReceived() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(device.LoadFromCache(cached), 1);
        loadTook = std::chrono::steady_clock::now() - begin;
        // Both numbers are read straight after the load returns; once the poll had finished they
        // would prove nothing.
        answeredWhenLoaded = server_->requestsAnswered();
        roundsWhenLoaded = events<ev::SendSP>(&device).size();
    });
    device.RefreshStatus();
    cache.join();

    EXPECT_LT(answeredWhenLoaded, 26u) << "the cache load waited for the poll's I/O ("
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(loadTook).count()
                                       << " ms)";
    EXPECT_EQ(roundsWhenLoaded, 1u) << "the cached record's round ran at once";
    const auto sent = events<ev::SendSP>(&device);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes[4] | (sent[0].bytes[5] << 8), kCachedWord) << "the cached record came first";
    EXPECT_EQ(sent[1].bytes[4] | (sent[1].bytes[5] << 8), kServedWord) << "then the poll's";
    ExpectWholeRecords(sent, 2);
    EXPECT_EQ(device.pollState_, 0);
}

// A device class whose values object holds a value for every signal of its threshold settings.
class ThresholdValuesDevice : public Rizodar7Probe {
public:
    Json::Value values;
    // Puts the fixed set in place of generated values, so each threshold finds its signal in every
    // round. The set is filled before the reload thread starts and only read afterwards.
    void GenJsonData() override { jsonData_ = values; }
};

TEST_F(ConcurrencyTest, SettingsReloadedWhileCachedRecordsArriveNeverHalveTheThresholds)
{
    // Mode 5 with 20 signals of four thresholds each: every round evaluates all 80, before or after
    // a reload, never a map that a reload has emptied or half filled.
    constexpr int kSignals = 20;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 5;
    ThresholdValuesDevice device;
    for (int i = 0; i < kSignals; ++i) {
        const std::string name = "S" + std::to_string(100 + i);
        Json::Value& entry = settings["thresholdSetting"][name];
        entry["ID"] = "T" + std::to_string(i);
        entry["SignalName"] = name;
        // For i = 0 this gives S100 the keys UpValue, Up2Value, LowValue and Low2Value at 40, each
        // with its ReconverValue at 38. Only the number of checks matters here, not which limits
        // the value 50 crosses.
        for (const char* limit : {"Up", "Up2", "Low", "Low2"}) {
            entry[std::string(limit) + "Value"] = 40;
            entry[std::string(limit) + "ReconverValue"] = 38;
            entry[std::string(limit) + "AlarmLevel"] = 1;
        }
        device.values[name] = 50;
    }
    // Loaded once before the threads start, so that even the first round has all 80 thresholds.
    device.InitSetting(settings);
    const std::string cached(63, '\0');
    constexpr int kCalls = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::thread reload([&] {
        for (int call = 0; call < kCalls && std::chrono::steady_clock::now() < deadline; ++call) {
            device.InitSetting(settings);
        }
    });
    int loads = 0;
    for (; loads < kCalls && std::chrono::steady_clock::now() < deadline; ++loads) {
        EXPECT_EQ(device.LoadFromCache(cached), 1);
    }
    reload.join();

    std::vector<int> checksPerRound;
    // The journal is read in order: each SendSP opens a round, and the checks after it belong to
    // that round. This works because the cached loads run on one thread only, so rounds do not
    // interleave.
    for (const auto& entry : journal().entriesOf(&device)) {
        if (std::holds_alternative<ev::SendSP>(entry.event)) {
            checksPerRound.push_back(0);
        } else if (std::holds_alternative<ev::CheckThresholdBool>(entry.event) && !checksPerRound.empty()) {
            ++checksPerRound.back();
        }
    }
    ASSERT_EQ(checksPerRound.size(), static_cast<std::size_t>(loads));
    for (std::size_t round = 0; round < checksPerRound.size(); ++round) {
        ASSERT_EQ(checksPerRound[round], 4 * kSignals) << "round " << round;
    }
}

TEST_F(ConcurrencyTest, StoredControlResultIsReadWhileHoldOffsSetIt)
{
    // 320 sets the stored result on one thread while other codes report it on another.
    Rizodar7Probe device;
    constexpr int kRequests = 2000;
    std::thread holdOffs([&] {
        for (int request = 0; request < kRequests; ++request) {
            int written = 0;
            device.DeviceIoControl(320, "{}", 2, nullptr, 0, written);
        }
    });
    int wrongAnswers = 0;
    for (int request = 0; request < kRequests; ++request) {
        unsigned char out[4] = {};
        int written = 0;
        device.DeviceIoControl(100, nullptr, 0, out, sizeof out, written);
        // As a 32-bit integer, -1 is four 0xFF bytes. Since out starts at zero, a request that
        // writes nothing counts as wrong too.
        const bool minusOne = written == 4 && out[0] == 0xFF && out[1] == 0xFF && out[2] == 0xFF && out[3] == 0xFF;
        wrongAnswers += minusOne ? 0 : 1;
    }
    holdOffs.join();
    EXPECT_EQ(wrongAnswers, 0);
    static_assert(sizeof device.controlResult_ == 4, "the stored result keeps its size");
}

TEST_F(ConcurrencyTest, DevicesPollInParallelIntoOneHost)
{
    constexpr int kDevices = 4;
    constexpr int kPolls = 15;
    std::vector<std::unique_ptr<Rizodar7Probe>> devices;
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        // Held by pointer so that each device keeps its address, which is what its journal events
        // are looked up by.
        devices.push_back(std::make_unique<Rizodar7Probe>());
        devices.back()->dataId_ = 100u + static_cast<unsigned>(i);
        Attach(*devices.back());
    }
    // The threads start only after the vector is full: each lambda holds a reference to a vector
    // element, which a later push_back could invalidate.
    for (auto& device : devices) {
        threads.emplace_back([&device] {
            for (int poll = 0; poll < kPolls; ++poll) {
                device->RefreshStatus();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The simulator serves one client at a time, so a poll may be refused while another runs;
    // every device still publishes, and only whole records.
    for (const auto& device : devices) {
        ExpectWholeRecords(events<ev::SendSP>(device.get()), 1);
        // A poll that was refused must end idle too.
        EXPECT_EQ(device->pollState_, 0);
    }
}

}  // namespace
