/*
 * Checks how mode-5 rounds compare signal values with the threshold maps and report the outcome to
 * the host. A test puts entries in a map, then calls round() once per value; the entry's
 * alarmActive flag carries the alarm from one round to the next, so the order of the values
 * matters. Reports come back as CheckThresholdBool events, with state, message and number text.
 * The parameterised cases run whole value sequences against one upper or lower limit, and the
 * remaining tests cover two maps sharing a signal and the number format.
 */
#include "sdk/UniDataDevice.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "RoundCheckFixture.h"

using hostemu::ev::CheckThresholdBool;
using testsupport::ValuesDevice;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class ThresholdMapCheckTest : public roundchecks::RoundCheckTest {
protected:
    // The device member is already constructed when this body runs, and the mode then holds for
    // every round of the test.
    ThresholdMapCheckTest() { device.b_mode_ = 5; }

    // One round with `value` under `signal`; a null value leaves the member out.
    std::vector<CheckThresholdBool> round(const std::string& signal, const Json::Value& value)
    {
        // Starts from an empty object so that no signal of the previous round lingers. The
        // threshold maps are left alone, which is what lets an alarm stand across calls.
        device.values = Json::Value(Json::objectValue);
        if (!value.isNull()) {
            device.values[signal] = value;
        }
        // Without this the result would also contain the reports of earlier rounds.
        journal().clear();
        device.RoundDone();
        return events<CheckThresholdBool>(&device);
    }

    ValuesDevice device;
};

TEST_F(ThresholdMapCheckTest, ReportsEveryRoundWithHysteresis)
{
    // Entry order is alarm id, threshold, recover value, alarmActive, level. With 40 and 38, the
    // first 39 is quiet, 40 raises, the second 39 stays in alarm because it is still above 38, and
    // 38 clears.
    device.upThresholdMap_["T1"] = {"TEMP001", 40.0f, 38.0f, false, 2};

    struct Expected {
        double value;
        const char* valueText;
        const char* message;
        bool state;
    };
    const Expected rounds[] = {
        {39, "39", "", false},
        {40, "40", "当前值40高于阈值:40", true},
        {39, "39", "当前值39高于阈值:40", true},
        {38, "38", "", false},
    };
    for (const Expected& expected : rounds) {
        SCOPED_TRACE(expected.value);
        const auto reports = round("T1", expected.value);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].level, 2);
        EXPECT_EQ(reports[0].signalName, "T1");
        EXPECT_EQ(reports[0].alarmId, "TEMP001");
        EXPECT_EQ(reports[0].valueText, expected.valueText);
        EXPECT_EQ(reports[0].description, expected.message);
        EXPECT_EQ(reports[0].state, expected.state);
        EXPECT_EQ(reports[0].count, 1);
        EXPECT_EQ(device.upThresholdMap_["T1"].alarmActive, expected.state);
    }
}

// One round of a hysteresis case: the value put under the signal (null: member left out) and what
// the host must see: no report, or one report with this state and message.
struct Step {
    Json::Value value;
    bool reported;
    bool state;
    const char* message;
};

// The state and message given here are placeholders: for an unreported step the test checks only
// that no report came.
Step Absent() { return {Json::Value(), false, false, ""}; }
Step Quiet(const Json::Value& value) { return {value, true, false, ""}; }
Step Alarm(const Json::Value& value, const char* message) { return {value, true, true, message}; }
// Unlike Absent, the member is present in the values but holds something that does not count as a
// number.
Step Unreported(const Json::Value& value) { return {value, false, false, ""}; }

// One limit and the values fed to it in order. `name` becomes part of the gtest case name, so it
// may hold only letters and digits.
struct HysteresisCase {
    const char* name;
    bool upperLimit;
    float threshold;
    float recoverValue;
    std::vector<Step> steps;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const HysteresisCase& c, std::ostream* os)
{
    *os << c.name;
}

class HysteresisTest : public ThresholdMapCheckTest, public ::testing::WithParamInterface<HysteresisCase> {};

TEST_P(HysteresisTest, StatesAndReportsFollowTheValues)
{
    const HysteresisCase& c = GetParam();
    // A reference, so the entry set up here is the one the rounds update; a copy would never show
    // a change of alarmActive.
    auto& map = c.upperLimit ? device.upThresholdMap_ : device.lowThresholdMap_;
    map["S"] = {"ID-S", c.threshold, c.recoverValue, false, 3};

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("round " + std::to_string(i + 1) + " value " + step.value.toStyledString());
        const auto reports = round("S", step.value);
        // The alarm state is not looked at in a silent round. It shows in the next reported step:
        // after 41 and two absent values, 39 is still an alarm, whereas a fresh entry would stay
        // quiet at 39.
        if (!step.reported) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, step.state);
        EXPECT_EQ(reports[0].description, step.message);
        EXPECT_EQ(map["S"].alarmActive, step.state);
    }
}

// Both limits are inclusive: an upper alarm raises at value >= threshold and clears at value <=
// recover, a lower one the other way round. If the recover value lies on the wrong side, each
// round flips the state: with 40 and 45, 42 raises, then clears because 42 <= 45, then raises
// again. Comparisons with NaN are false, so NaN keeps the state but is still reported. The text
// "37" would clear the alarm if it were read as a number; the following 39 shows that it was not.
INSTANTIATE_TEST_SUITE_P(
    Cases, HysteresisTest,
    ::testing::Values(
        HysteresisCase{"UpperRaisesAtThresholdAndClearsAtRecover", true, 40, 38,
                       {Quiet(39.99), Alarm(40, "当前值40高于阈值:40"), Alarm(38.01, "当前值38.0099983高于阈值:40"),
                        Quiet(38), Quiet(39.5)}},
        HysteresisCase{"LowerRaisesAtThresholdAndClearsAtRecover", false, 10, 12,
                       {Quiet(10.01), Alarm(10, "当前值10低于阈值:10"), Alarm(11.5, "当前值11.5低于阈值:10"),
                        Quiet(12), Quiet(11)}},
        HysteresisCase{"UpperRecoverAboveThresholdAlternates", true, 40, 45,
                       {Alarm(42, "当前值42高于阈值:40"), Quiet(42), Alarm(42, "当前值42高于阈值:40"), Quiet(42)}},
        HysteresisCase{"LowerRecoverBelowThresholdAlternates", false, 10, 5,
                       {Alarm(7, "当前值7低于阈值:10"), Quiet(7), Alarm(7, "当前值7低于阈值:10")}},
        HysteresisCase{"StandingAlarmSurvivesAMissingValue", true, 40, 38,
                       {Alarm(41, "当前值41高于阈值:40"), Absent(), Absent(), Alarm(39, "当前值39高于阈值:40")}},
        HysteresisCase{"NumericStringIsNoValue", true, 40, 38,
                       {Unreported("41"), Alarm(41, "当前值41高于阈值:40"), Unreported("37"),
                        Alarm(39, "当前值39高于阈值:40")}},
        HysteresisCase{"OtherNonNumbersAreNoValue", true, 40, 38,
                       {Unreported(true), Unreported(Json::Value(Json::arrayValue)), Unreported(Json::Value(Json::objectValue)),
                        Quiet(0)}},
        HysteresisCase{"NaNNeitherRaisesNorClearsUpper", true, 40, 38,
                       {Quiet(kNaN), Alarm(41, "当前值41高于阈值:40"), Alarm(kNaN, "当前值nan高于阈值:40"), Quiet(37)}},
        HysteresisCase{"NaNNeitherRaisesNorClearsLower", false, 10, 12,
                       {Quiet(kNaN), Alarm(9, "当前值9低于阈值:10"), Alarm(kNaN, "当前值nan低于阈值:10"), Quiet(13)}}),
    [](const ::testing::TestParamInfo<HysteresisCase>& row) { return std::string(row.param.name); });

TEST_F(ThresholdMapCheckTest, SameSignalInTwoMapsIsReportedByEachWithItsOwnState)
{
    device.upThresholdMap_["T1"] = {"UP-T1", 40.0f, 38.0f, false, 1};
    device.up2ThresholdMap_["T1"] = {"UP2-T1", 50.0f, 48.0f, false, 2};

    struct Expected {
        double value;
        bool upState;
        bool up2State;
    };
    // The limits are 40/38 and 50/48. At 39 the first entry is still above its recover value 38
    // and stays in alarm, while the second has dropped below 48 and clears.
    const Expected rounds[] = {{45, true, false}, {55, true, true}, {39, true, false}, {30, false, false}};
    for (const Expected& expected : rounds) {
        SCOPED_TRACE(expected.value);
        const auto reports = round("T1", expected.value);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].alarmId, "UP-T1");
        EXPECT_EQ(reports[0].level, 1);
        EXPECT_EQ(reports[0].state, expected.upState);
        EXPECT_EQ(reports[1].alarmId, "UP2-T1");
        EXPECT_EQ(reports[1].level, 2);
        EXPECT_EQ(reports[1].state, expected.up2State);
    }
}

// The value and the limit are written as nine-digit single-precision texts.
TEST_F(ThresholdMapCheckTest, NumberTextsAreSinglePrecisionNineDigits)
{
    // The limit is close to the largest float, so none of the values below reaches it and the
    // state stays false while the texts are compared.
    device.upThresholdMap_["V"] = {"ID-V", 3e38f, 3e38f, false, 1};
    struct Case {
        Json::Value value;
        const char* text;
    };
    // The texts show the rounding to float: near 123456789 neighbouring floats are 8 apart, so it
    // comes out as 123456792, and 12.3 shows its error in the ninth digit.
    const Case cases[] = {
        {40, "40"},
        {7, "7"},
        {25.5, "25.5"},
        {12.3, "12.3000002"},
        {0.1, "0.100000001"},
        {1e10, "1e+10"},
        {-1e10, "-1e+10"},
        {1e-5, "9.99999975e-06"},
        {123456789, "123456792"},
        {kNaN, "nan"},
        {-kInf, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto reports = round("V", c.value);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].valueText, c.text);
        EXPECT_FALSE(reports[0].state);
    }

    // Now the limit's own text is under test, so 100 has to raise the alarm: the message appears
    // only in that state.
    device.upThresholdMap_["V"] = {"ID-V", 12.3f, 0.0f, false, 1};
    auto reports = round("V", 100);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].description, "当前值100高于阈值:12.3000002");

    // Leaves the lower map as the only one with an entry for V, so exactly one report comes back.
    device.upThresholdMap_.clear();
    device.lowThresholdMap_["V"] = {"ID-V", 1e10f, 2e10f, false, 1};
    reports = round("V", 5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].description, "当前值5低于阈值:1e+10");
}

}  // namespace
