/*
 * Pins down when a value is reported to the host: when it leaves a delta or percent band around
 * the last reported value, or when a period has passed. The table runs whole rounds and checks
 * both the report and the stored entry. The call tests use CheckAOReport directly for its result,
 * the copying of the fallback and the order of update and call, and the last test feeds
 * AOReportDue a fixed time. An entry under the signal id wins; when there is none, the fallback
 * entry is copied to it.
 */
#include "sdk/UniDataDevice.h"

#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <json/value.h>

#include "RoundCheckFixture.h"

using hostemu::ev::CheckAOReport;
using Setting = SMDVDevice::BAOSetting;
using testsupport::ValuesDevice;

namespace {

// The signal of the mode-1 walk and the id its value is checked under.
const char* const kKey = "Temp1";
const char* const kSignalId = "T01-001-01";
// What the walk derives from kSignalId: the character at index 3 becomes 6 and the one at index 8
// becomes 1.
const char* const kFallbackId = "T016001-11";

Setting Delta(float delta, float last)
{
    Setting s;
    s.deltaEnabled = true;
    s.delta = delta;
    s.lastReportValue = last;
    return s;
}

// The band is a share of the last value's magnitude: 10 percent of 50 allows 45 to 55, and of -10
// allows -11 to -9.
Setting Percent(float percent, float last)
{
    Setting s;
    s.percentEnabled = true;
    s.percent = percent;
    s.lastReportValue = last;
    return s;
}

// Only the period test; the last report was at time 0 unless the case sets it relative to now.
Setting Period(float minutes)
{
    Setting s;
    s.periodEnabled = true;
    s.periodMinutes = minutes;
    s.lastReportValue = 5.0f;
    return s;
}

Setting WithTime(Setting s, std::uint32_t lastReportTime)
{
    s.lastReportTime = lastReportTime;
    return s;
}

// Compares floats exactly, since entries are expected to be copied, not recalculated.
void ExpectSameSetting(const Setting& actual, const Setting& expected)
{
    EXPECT_EQ(actual.deltaEnabled, expected.deltaEnabled);
    EXPECT_EQ(actual.delta, expected.delta);
    EXPECT_EQ(actual.percentEnabled, expected.percentEnabled);
    EXPECT_EQ(actual.percent, expected.percent);
    EXPECT_EQ(actual.periodEnabled, expected.periodEnabled);
    EXPECT_EQ(actual.periodMinutes, expected.periodMinutes);
    EXPECT_EQ(actual.lastReportTime, expected.lastReportTime);
    EXPECT_EQ(actual.lastReportValue, expected.lastReportValue);
}

// An empty optional means that no entry is stored under that id.
struct ReportCase {
    const char* name;
    std::optional<Setting> own;       // entry under the signal id
    std::optional<Setting> fallback;  // entry under the derived id
    float value;
    bool reported;
    std::optional<long> ownReportedSecondsAgo = std::nullopt;  // sets the own entry's last report time
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class AOReportTest : public roundchecks::RoundCheckTest, public ::testing::WithParamInterface<ReportCase> {};

// One mode-1 round with the value; the report goes through the walk's call with the derived id.
TEST_P(AOReportTest, ReportsWhenATestFiresAndKeepsTheEntries)
{
    const ReportCase& c = GetParam();
    std::optional<Setting> own = c.own;
    if (own && c.ownReportedSecondsAgo) {
        // Worked out at run time, as the table is built at program start. The cases use 50 s and
        // 70 s against a 60 s period, which leaves room for a slow run.
        own->lastReportTime = static_cast<std::uint32_t>(std::time(nullptr) - *c.ownReportedSecondsAgo);
    }
    ValuesDevice device;
    device.aiSignalIdMap_[kKey] = {kSignalId, "Cabinet temperature"};
    device.values[kKey] = c.value;
    if (own) {
        device.aoSettings_[kSignalId] = *own;
    }
    if (c.fallback) {
        device.aoSettings_[kFallbackId] = *c.fallback;
    }
    const auto sizeBefore = device.aoSettings_.size();

    // The round reads the clock itself, so the stored time can only be bounded from both sides.
    const std::time_t before = std::time(nullptr);
    device.RoundDone();
    const std::time_t after = std::time(nullptr);

    const auto reports = events<CheckAOReport>(&device);
    // The fallback is a template: it must stay as it was, report or not.
    if (c.fallback) {
        ExpectSameSetting(device.aoSettings_.at(kFallbackId), *c.fallback);
    }
    if (!own && !c.fallback) {
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(device.aoSettings_.empty()) << "no entry is made for a signal without a setting";
        return;
    }
    ASSERT_EQ(device.aoSettings_.count(kSignalId), 1u);
    // Copying the fallback adds one entry; an own entry is updated in place.
    EXPECT_EQ(device.aoSettings_.size(), own ? sizeBefore : sizeBefore + 1);
    const Setting& source = own ? *own : *c.fallback;
    const Setting& entry = device.aoSettings_.at(kSignalId);
    // Without a report the entry must match its source in full, last time included, even when it
    // was just copied.
    if (!c.reported) {
        EXPECT_TRUE(reports.empty());
        ExpectSameSetting(entry, source);
        return;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].signalId, kSignalId);
    EXPECT_EQ(reports[0].value, c.value);
    EXPECT_EQ(entry.lastReportValue, c.value);
    EXPECT_GE(static_cast<std::time_t>(entry.lastReportTime), before);
    EXPECT_LE(static_cast<std::time_t>(entry.lastReportTime), after);
    // Puts back the two fields a report may change, so that the comparison covers the others.
    Setting rest = entry;
    rest.lastReportTime = source.lastReportTime;
    rest.lastReportValue = source.lastReportValue;
    ExpectSameSetting(rest, source);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AOReportTest,
    ::testing::Values(
        ReportCase{"DeltaAtUpperBound", Delta(0.5f, 20.0f), {}, 20.5f, false},
        ReportCase{"DeltaAtLowerBound", Delta(0.5f, 20.0f), {}, 19.5f, false},
        ReportCase{"DeltaAboveBound", Delta(0.5f, 20.0f), {}, 20.6f, true},
        ReportCase{"DeltaBelowBound", Delta(0.5f, 20.0f), {}, 19.4f, true},
        ReportCase{"PercentAtUpperBound", Percent(10.0f, 50.0f), {}, 55.0f, false},
        ReportCase{"PercentAtLowerBound", Percent(10.0f, 50.0f), {}, 45.0f, false},
        ReportCase{"PercentAboveBound", Percent(10.0f, 50.0f), {}, 55.5f, true},
        ReportCase{"PercentBelowBound", Percent(10.0f, 50.0f), {}, 44.5f, true},
        ReportCase{"PercentOfZeroUnchanged", Percent(10.0f, 0.0f), {}, 0.0f, false},
        ReportCase{"PercentOfZeroAnyRise", Percent(10.0f, 0.0f), {}, 0.001f, true},
        ReportCase{"PercentOfZeroAnyFall", Percent(10.0f, 0.0f), {}, -0.001f, true},
        ReportCase{"PercentOfNegativeUnchanged", Percent(10.0f, -10.0f), {}, -10.0f, false},
        ReportCase{"PercentOfNegativeAtUpperBound", Percent(10.0f, -10.0f), {}, -9.0f, false},
        ReportCase{"PercentOfNegativeAtLowerBound", Percent(10.0f, -10.0f), {}, -11.0f, false},
        ReportCase{"PercentOfNegativeBelowBound", Percent(10.0f, -10.0f), {}, -11.5f, true},
        ReportCase{"PercentOfNegativeAboveBound", Percent(10.0f, -10.0f), {}, -8.5f, true},
        ReportCase{"AllTestsOff", Setting{}, {}, 1e6f, false},
        ReportCase{"PeriodNeverReported", Period(1.0f), {}, 5.0f, true},
        ReportCase{"PeriodNotYetDue", Period(1.0f), {}, 5.0f, false, 50},
        ReportCase{"PeriodDue", Period(1.0f), {}, 5.0f, true, 70},
        ReportCase{"OnlyOneOfSeveralTestsFires",
                   [] {
                       // Only the percent test fires: 56 is outside 45 to 55, but within 100 of
                       // 50, and the trailing 0 sets the last report to now, so ten minutes have
                       // not passed.
                       Setting s = Percent(10.0f, 50.0f);
                       s.deltaEnabled = true;
                       s.delta = 100.0f;
                       s.periodEnabled = true;
                       s.periodMinutes = 10.0f;
                       return s;
                   }(),
                   {}, 56.0f, true, 0},
        ReportCase{"FallbackCopiedWholeWithoutReport", {}, WithTime(Delta(0.5f, 20.0f), 12345u), 20.1f, false},
        ReportCase{"FallbackCopiedWholeAndReported", {}, WithTime(Delta(0.5f, 20.0f), 12345u), 21.0f, true},
        ReportCase{"OwnEntryWinsOverFallbackQuiet", Delta(0.5f, 20.0f), Delta(0.5f, 100.0f), 20.1f, false},
        ReportCase{"OwnEntryWinsOverFallbackReported", Delta(0.5f, 100.0f), Delta(0.5f, 20.0f), 20.1f, true},
        ReportCase{"NoEntryAtAll", {}, {}, 20.0f, false}),
    [](const ::testing::TestParamInfo<ReportCase>& row) { return std::string(row.param.name); });

class AOReportCallTest : public roundchecks::RoundCheckTest {};

// Each call builds on the one before: 20.2 is within 0.5 of 20, 21 is not and becomes the new last
// value, so 21.2 is quiet again.
TEST_F(AOReportCallTest, ResultSaysWhetherTheHostWasCalled)
{
    ValuesDevice device;
    device.aoSettings_[kSignalId] = Delta(0.5f, 20.0f);
    EXPECT_FALSE(device.CheckAOReport(kFallbackId, kSignalId, 20.2f));
    EXPECT_TRUE(device.CheckAOReport(kFallbackId, kSignalId, 21.0f));
    EXPECT_FALSE(device.CheckAOReport(kFallbackId, kSignalId, 21.2f)) << "21 is the new last value";
    EXPECT_EQ(events<CheckAOReport>(&device).size(), 1u);
    // With no entry under either id the call returns false and must not create one.
    EXPECT_FALSE(device.CheckAOReport("none", "absent", 99.0f));
    EXPECT_EQ(device.aoSettings_.count("absent"), 0u);
}

TEST_F(AOReportCallTest, CopiedEntryNoLongerFollowsTheFallback)
{
    ValuesDevice device;
    device.aoSettings_[kFallbackId] = Delta(0.5f, 20.0f);
    EXPECT_TRUE(device.CheckAOReport(kFallbackId, kSignalId, 30.0f));
    // Against this last value of 0, 30.2 would report, so the quiet result shows that the copy was
    // used.
    device.aoSettings_[kFallbackId] = Delta(0.5f, 0.0f);
    EXPECT_FALSE(device.CheckAOReport(kFallbackId, kSignalId, 30.2f)) << "the copy keeps its own last value 30";
    EXPECT_EQ(device.aoSettings_.at(kFallbackId).lastReportValue, 0.0f);
}

TEST_F(AOReportCallTest, EntryIsUpdatedBeforeTheHostHearsOfTheReport)
{
    ValuesDevice device;
    device.aoSettings_[kSignalId] = Delta(0.5f, 20.0f);
    std::optional<float> lastValueAtCall;
    // The subscriber runs inside the host call, so it sees the entry as the host would at that
    // moment.
    roundchecks::Subscription watch([&](const hostemu::JournalEntry& record) {
        if (std::holds_alternative<CheckAOReport>(record.event)) {
            lastValueAtCall = device.aoSettings_.at(kSignalId).lastReportValue;
        }
    });
    EXPECT_TRUE(device.CheckAOReport(kFallbackId, kSignalId, 25.0f));
    ASSERT_TRUE(lastValueAtCall.has_value());
    EXPECT_EQ(*lastValueAtCall, 25.0f);
}

// The period test on whole seconds, at a fixed present-day time where a float sees only 128 s steps.
TEST(AOReportPeriodTest, DueOnlyOnceThePeriodIsOverToTheSecond)
{
    const std::time_t now = 1700000000;  // a multiple of 128, so float(now) is exact
    struct Case {
        float minutes;
        long secondsSinceReport;
        bool due;
    };
    // Due means strictly more than the period: 60 s is not due for one minute, 61 s is. The 0.35f
    // case also guards rounding: the float lies just under 0.35, so 60 times it in double is just
    // under 21 and would make 21 s due.
    const Case cases[] = {
        {1.0f, 59, false}, {1.0f, 60, false}, {1.0f, 61, true},  {1.0f, 100, true},
        {0.35f, 21, false}, {0.35f, 22, true}, {0.0f, 0, false}, {0.0f, 1, true},
        {1440.0f, 86400, false}, {1440.0f, 86401, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min, " + std::to_string(c.secondsSinceReport) + " s");
        Setting s;
        s.periodEnabled = true;
        s.periodMinutes = c.minutes;
        s.lastReportTime = static_cast<std::uint32_t>(now - c.secondsSinceReport);
        EXPECT_EQ(sdk::detail::AOReportDue(s, 0.0f, now), c.due);
    }
}

}  // namespace
