/*
 * Follows what a round does after polling, depending on b_mode_. Mode 1 walks the signals in
 * aiSignalIdMap_, checking and reporting those with a value; mode 5 evaluates the four threshold
 * maps; the other modes tried go straight on to the batch check and the history. The tests read
 * the host calls from the journal, in order, and use subscribers to look at the device, or to
 * throw, in the middle of a call. Loops that read the journal clear it before each case.
 */
#include "sdk/UniDataDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "RoundCheckFixture.h"

namespace ev = hostemu::ev;
using roundchecks::HeldByAnyThread;
using roundchecks::Subscription;
using testsupport::Rizodar7Probe;
using testsupport::ValuesDevice;

namespace {

class ModeChecksTest : public roundchecks::RoundCheckTest {};

using Calls = std::vector<std::string>;

TEST_F(ModeChecksTest, ChecksUnderTheDerivedIdAndReportsUnderTheSignalId)
{
    ValuesDevice device;
    device.aiSignalIdMap_["Temp1"] = {"T01-001-01", "Cabinet temperature"};
    device.aiSignalIdMap_["Hum1"] = {"H01-001-01", "Humidity"};
    device.values["Temp1"] = 23.5;
    device.aoSettings_["T016001-11"].deltaEnabled = true;  // last value 0, so 23.5 is reported

    // LoadFromCache runs the same round as RoundDone; the checked values come from the probe's own
    // table, not from this record.
    const unsigned char record[sizeof(rizodar7_Data_t)] = {};
    ASSERT_EQ(device.LoadFromCache(record, static_cast<int>(sizeof record)), 1);

    // Two signals but one check: Hum1 has no value, so it gets a null member instead of a check or
    // report.
    EXPECT_EQ(journal().calls(&device), (Calls{"SendSP", "Reset", "CheckThreshold", "CheckAOReport",
                                               "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    const auto checks = events<ev::CheckThreshold>(&device);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].signalId, "T016001-11");
    EXPECT_EQ(checks[0].signalName, "Cabinet temperature");
    EXPECT_EQ(checks[0].value, 23.5f);
    EXPECT_EQ(checks[0].count, 1);
    const auto reports = events<ev::CheckAOReport>(&device);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].signalId, "T01-001-01");
    EXPECT_EQ(reports[0].value, 23.5f);
    EXPECT_EQ(device.aoSettings_.at("T01-001-01").lastReportValue, 23.5f);
    EXPECT_EQ(device.aoSettings_.at("T016001-11").lastReportValue, 0.0f) << "the fallback entry is only copied";
    EXPECT_EQ(device.aiSignalIdMap_.at("Temp1").first, "T01-001-01") << "the walk leaves the map alone";
    EXPECT_TRUE(device.jsonData_.isMember("Hum1"));
}

// The derived id has 6 at index 3 and 1 at index 8, each only if the text reaches that far:
// "abcdefgh" ends at index 7 and gets just the 6.
TEST_F(ModeChecksTest, DerivedIdReplacesOnlyPositionsThatExist)
{
    struct Case {
        const char* signalId;
        const char* derived;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"abcd", "abc6"},
        {"abcdefgh", "abc6efgh"},
        {"abcdefghi", "abc6efgh1"},
        {"T01-001-01", "T016001-11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signalId);
        const std::string derived = sdk::detail::DerivedId(c.signalId);
        EXPECT_EQ(derived, c.derived);
        // A write at the position just past the text would land on the terminator.
        EXPECT_STREQ(derived.c_str(), c.derived);
    }
}

// An id too short for both replacements must still be checked, and the history call shows that the
// round ran to its end.
TEST_F(ModeChecksTest, ShortSignalIdsAreCheckedWithoutFailingTheRound)
{
    ValuesDevice device;
    device.aiSignalIdMap_["a"] = {"", "empty id"};
    device.aiSignalIdMap_["b"] = {"abcd", "short id"};
    device.values["a"] = 1;
    device.values["b"] = 2;
    device.RoundDone();

    const auto checks = events<ev::CheckThreshold>(&device);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].signalId, "");
    EXPECT_EQ(checks[1].signalId, "abc6");
    EXPECT_EQ(events<ev::SaveDeviceHistory>(&device).size(), 1u);
}

// Of the eight signals, four have a usable value. B2 has one, but it is null and counts as missing
// for the checks; AB, Hum1 and a have none and gain null members.
TEST_F(ModeChecksTest, ModeOneMatchesSignalsToValuesByteWiseAndAddsNullsForTheRest)
{
    // Signals and values interleave: values before, between and after the signals, a prefix pair,
    // upper before lower case, a name above 0x7F, a value that is null, signals without a value.
    const std::string eAcute = "\xC3\xA9";
    ValuesDevice device;
    // Listed in byte order, the order the calls are expected in; the name starting with 0xC3 comes
    // after z only when bytes compare as unsigned.
    const std::vector<std::string> signalKeys = {"A", "AB", "B2", "Hum1", "Temp1", "a", "z", eAcute};
    for (std::size_t i = 0; i < signalKeys.size(); ++i) {
        const std::string id = "S01-000-0" + std::to_string(i);
        device.aiSignalIdMap_[signalKeys[i]] = {id, "name of " + signalKeys[i]};
        device.aoSettings_[id].periodEnabled = true;  // reports whenever reached
    }
    device.values["0"] = 4;
    device.values["A"] = 1;
    device.values["A0"] = 99;
    device.values["B2"] = Json::Value();
    device.values["Hum0"] = 5;
    device.values["Temp1"] = 23.5;
    device.values["z"] = 7;
    device.values[eAcute] = 3;
    device.values["zz"] = 8;

    // The second round meets the null members left by the first and must give the same result.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        journal().clear();
        for (auto& setting : device.aoSettings_) {
            setting.second.lastReportTime = 0;  // due again
        }
        device.RoundDone();

        // Each value is checked and reported before the next is looked at; the walk does not run
        // all checks first.
        EXPECT_EQ(journal().calls(&device),
                  (Calls{"SendSP", "Reset", "CheckThreshold", "CheckAOReport", "CheckThreshold", "CheckAOReport",
                         "CheckThreshold", "CheckAOReport", "CheckThreshold", "CheckAOReport",
                         "DoBatchCheckThreshold", "SaveDeviceHistory"}));
        std::vector<std::pair<std::string, float>> checked;
        for (const auto& check : events<ev::CheckThreshold>(&device)) {
            checked.emplace_back(check.signalName, check.value);
        }
        EXPECT_EQ(checked, (std::vector<std::pair<std::string, float>>{
                               {"name of A", 1.0f}, {"name of Temp1", 23.5f}, {"name of z", 7.0f},
                               {"name of " + eAcute, 3.0f}}));
        std::vector<std::string> reported;
        for (const auto& report : events<ev::CheckAOReport>(&device)) {
            reported.push_back(report.signalId);
        }
        // The last digits are positions in signalKeys: 0 is A, 4 is Temp1, 6 is z and 7 is the
        // accented name.
        EXPECT_EQ(reported, (std::vector<std::string>{"S01-000-00", "S01-000-04", "S01-000-06", "S01-000-07"}));

        EXPECT_EQ(device.jsonData_.getMemberNames(),
                  (std::vector<std::string>{"0", "A", "A0", "AB", "B2", "Hum0", "Hum1", "Temp1", "a", "z", "zz",
                                            eAcute}));
        for (const char* added : {"AB", "Hum1", "a"}) {
            EXPECT_TRUE(device.jsonData_[added].isNull()) << added;
        }
        EXPECT_EQ(device.jsonData_["A0"].asInt(), 99) << "members without a signal keep their values";
        EXPECT_EQ(device.jsonData_["zz"].asInt(), 8);
    }
}

// A keyed look-up in a JsonCpp value that is neither object nor null throws LogicError. Without a
// signal nothing is looked up, so even a number passes through to the end of the round.
TEST_F(ModeChecksTest, ModeOneValuesThatAreNoObjectEndTheRoundAsAKeyedLookUpWould)
{
    struct Case {
        const char* what;
        Json::Value values;
        bool withSignal;
        bool throws;
    };
    const Case cases[] = {
        {"array", Json::Value(Json::arrayValue), true, true},
        {"number", Json::Value(5), true, true},
        {"text", Json::Value("x"), true, true},
        {"null, no signal", Json::Value(), false, false},
        {"number, no signal", Json::Value(5), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        ValuesDevice device;
        if (c.withSignal) {
            device.aiSignalIdMap_["Temp1"] = {"T01-001-01", "Cabinet temperature"};
        }
        device.values = c.values;

        if (c.throws) {
            EXPECT_THROW(device.RoundDone(), Json::LogicError);
            // The error comes before any check, and the calls that would close the round are not
            // made.
            EXPECT_EQ(journal().calls(&device), (Calls{"SendSP", "Reset"}));
            EXPECT_FALSE(HeldByAnyThread(device.dataMutex_));
        } else {
            device.RoundDone();
            EXPECT_EQ(journal().calls(&device),
                      (Calls{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
        }
        // Covers null too: without a signal it must stay null, not turn into an empty object.
        EXPECT_EQ(device.jsonData_, c.values) << "the values are left as they were";
    }
}

// The plain probe supplies no values, so each signal just gains a null member and jsonData_ turns
// into an object.
TEST_F(ModeChecksTest, PlainDeviceInModeOneOnlyAddsNullMembers)
{
    Rizodar7Probe device;
    device.aiSignalIdMap_["Temp1"] = {"T01-001-01", "Cabinet temperature"};
    device.aiSignalIdMap_["Hum1"] = {"H01-001-01", "Humidity"};
    device.aoSettings_["T016001-11"].periodEnabled = true;  // would report at once if reached

    device.RoundDone();

    EXPECT_EQ(journal().calls(&device), (Calls{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    ASSERT_TRUE(device.jsonData_.isObject());
    EXPECT_EQ(device.jsonData_.getMemberNames(), (std::vector<std::string>{"Hum1", "Temp1"}));
    EXPECT_TRUE(device.jsonData_["Hum1"].isNull());
    EXPECT_TRUE(device.jsonData_["Temp1"].isNull());
    // Still one entry: reaching the report test would have copied the fallback to T01-001-01.
    EXPECT_EQ(device.aoSettings_.size(), 1u);
}

// The two alarm states start out different, so a round that set or cleared them without a value
// would show in one or the other.
TEST_F(ModeChecksTest, PlainDeviceInModeFiveReportsNothing)
{
    Rizodar7Probe device;
    device.b_mode_ = 5;
    device.upThresholdMap_["T1"] = {"TEMP001", 40.0f, 38.0f, true, 2};
    device.lowThresholdMap_["T1"] = {"TEMP002", 10.0f, 12.0f, false, 2};

    device.RoundDone();

    EXPECT_EQ(journal().calls(&device), (Calls{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    EXPECT_TRUE(device.upThresholdMap_["T1"].alarmActive);
    EXPECT_FALSE(device.lowThresholdMap_["T1"].alarmActive);
}

// All four maps report their state, quiet ones included: 20 is above the upper limit of 10, which
// gives true, and not below the lower limit of 10, which gives false.
TEST_F(ModeChecksTest, ModeFiveEvaluatesUpUp2LowLow2InThatOrder)
{
    ValuesDevice device;
    device.b_mode_ = 5;
    // Names in the reverse of the map order, and a value above every limit: the upper maps raise,
    // the lower ones stay quiet.
    device.upThresholdMap_["Z"] = {"ID-UP", 10.0f, 5.0f, false, 1};
    device.up2ThresholdMap_["Y"] = {"ID-UP2", 10.0f, 5.0f, false, 2};
    device.lowThresholdMap_["X"] = {"ID-LOW", 10.0f, 15.0f, false, 3};
    device.low2ThresholdMap_["W"] = {"ID-LOW2", 10.0f, 15.0f, false, 4};
    for (const char* name : {"W", "X", "Y", "Z"}) {
        device.values[name] = 20;
    }

    device.RoundDone();

    const auto reports = events<ev::CheckThresholdBool>(&device);
    ASSERT_EQ(reports.size(), 4u);
    const char* const ids[] = {"ID-UP", "ID-UP2", "ID-LOW", "ID-LOW2"};
    const bool states[] = {true, true, false, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[i].alarmId, ids[i]);
        EXPECT_EQ(reports[i].state, states[i]) << ids[i];
    }
    // Whole numbers appear without decimals, although the limit is a float.
    EXPECT_EQ(reports[0].description, "当前值20高于阈值:10");
    EXPECT_EQ(device.genJsonDataCalls, 1);
}

// Runs a round on another thread while this one holds the device mutex; false if it did not finish.
bool RoundFinishesWhileMutexHeld(ValuesDevice& device)
{
    // Held for the whole wait, so a round that locks the mutex anywhere cannot finish in time.
    std::unique_lock<std::mutex> hold(device.dataMutex_);
    auto round = std::async(std::launch::async, [&device] { device.RoundDone(); });
    const bool finished = round.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Must come before get(): a round stuck on the mutex could otherwise never end and get() would
    // wait for ever. get() also passes on an exception from the round.
    hold.unlock();
    round.get();
    return finished;
}

TEST_F(ModeChecksTest, OtherModesNeitherFillValuesNorLock)
{
    for (int mode : {0, 3, 2, -1}) {
        SCOPED_TRACE(mode);
        journal().clear();
        ValuesDevice device;
        device.b_mode_ = mode;
        // A signal, a threshold and a value are all filled in, so a mode that did run the checks
        // would leave traces.
        device.aiSignalIdMap_["Temp1"] = {"T01-001-01", "Cabinet temperature"};
        device.upThresholdMap_["Temp1"] = {"TEMP001", 0.0f, 0.0f, false, 1};
        device.values["Temp1"] = 23.5;

        EXPECT_TRUE(RoundFinishesWhileMutexHeld(device));

        EXPECT_EQ(device.genJsonDataCalls, 0);
        EXPECT_TRUE(device.jsonData_.isNull());
        EXPECT_EQ(journal().calls(&device), (Calls{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    }
}

// Two rounds make two calls, so values are fetched anew each round, and the probe notes whether
// the mutex was free while it filled them.
TEST_F(ModeChecksTest, ActiveModesFillValuesOncePerRoundWithTheMutexFree)
{
    for (int mode : {1, 5}) {
        SCOPED_TRACE(mode);
        ValuesDevice device;
        device.b_mode_ = mode;
        device.RoundDone();
        device.RoundDone();
        EXPECT_EQ(device.genJsonDataCalls, 2);
        EXPECT_TRUE(device.mutexFreeDuringGenJsonData);
    }
}

// A device with one value that mode 1 checks and reports and mode 5 evaluates.
void PrepareActiveRound(ValuesDevice& device, int mode)
{
    device.b_mode_ = mode;
    device.aiSignalIdMap_["Temp1"] = {"T01-001-01", "Cabinet temperature"};
    // The entry has not reported yet, so switching on the period makes it due at once.
    device.aoSettings_["T01-001-01"].periodEnabled = true;
    // 23.5 is under the limit of 40, yet mode 5 still makes its host call.
    device.upThresholdMap_["Temp1"] = {"TEMP001", 40.0f, 38.0f, false, 2};
    device.values["Temp1"] = 23.5;
}

// Holding the mutex is expected for exactly the calls whose name starts with Check; the poll,
// batch and history calls must find it free.
TEST_F(ModeChecksTest, MutexIsHeldDuringTheHostCallsOfTheChecks)
{
    struct Case {
        int mode;
        Calls checkCalls;
    };
    const Case cases[] = {{1, {"CheckThreshold", "CheckAOReport"}}, {5, {"CheckThresholdBool"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        journal().clear();
        ValuesDevice device;
        PrepareActiveRound(device, c.mode);
        std::vector<std::pair<std::string, bool>> heldAt;
        Subscription watch([&](const hostemu::JournalEntry& record) {
            heldAt.emplace_back(hostemu::CallName(record.event), HeldByAnyThread(device.dataMutex_));
        });

        device.RoundDone();

        Calls checked;
        for (const auto& [call, held] : heldAt) {
            // Matches at the start only, so DoBatchCheckThreshold does not count as a check.
            const bool isCheck = call.rfind("Check", 0) == 0;
            EXPECT_EQ(held, isCheck) << call;
            if (isCheck) {
                checked.push_back(call);
            }
        }
        EXPECT_EQ(checked, c.checkCalls);
        EXPECT_FALSE(HeldByAnyThread(device.dataMutex_));
    }
}

// A subscriber that throws plays the failing host. The exception must leave RoundDone() with the
// mutex released and the rest of the round skipped.
TEST_F(ModeChecksTest, HostErrorInAChecksEndsTheRoundAndReleasesTheMutex)
{
    struct Case {
        int mode;
        const char* failingCall;
    };
    const Case cases[] = {{1, "CheckThreshold"}, {1, "CheckAOReport"}, {5, "CheckThresholdBool"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingCall);
        journal().clear();
        ValuesDevice device;
        PrepareActiveRound(device, c.mode);
        Subscription fail([&](const hostemu::JournalEntry& record) {
            if (std::strcmp(hostemu::CallName(record.event), c.failingCall) == 0) {
                throw std::runtime_error("host refused");
            }
        });

        EXPECT_THROW(device.RoundDone(), std::runtime_error);

        EXPECT_FALSE(HeldByAnyThread(device.dataMutex_)) << "the error left the mutex locked";
        const Calls calls = journal().calls(&device);
        ASSERT_FALSE(calls.empty());
        // The failing call is itself in the journal, so it must be the last one there.
        EXPECT_EQ(calls.back(), c.failingCall);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DoBatchCheckThreshold"), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SaveDeviceHistory"), 0);
    }
}

}  // namespace
