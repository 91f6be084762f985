// Settings text becomes an int the same way on every machine: as atoi reads in-range text, and
// clamped to the int range beyond it. The table runs natively and under the armhf emulator.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "sdk/detail/SettingsNumber.h"

namespace settingstest {
namespace {

struct NumberCase {
    const char* text;
    int value;
};

const NumberCase kNumberCases[] = {
    {"5", 5},
    {"  7x", 7},
    {"\t\n\v\f\r 12", 12},
    {"+3", 3},
    {"-3", -3},
    {"2.7", 2},
    {"1e3", 1},
    {"0x10", 0},
    {"abc", 0},
    {"", 0},
    {"- 5", 0},
    {"+-5", 0},
    {"007", 7},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"2147483648", INT_MAX},
    {"-2147483649", INT_MIN},
    {"4294967297", INT_MAX},
    {"-4294967297", INT_MIN},
    {"99999999999999999999999", INT_MAX},
    {"-99999999999999999999999", INT_MIN},
    {"  4294967301 trailing", INT_MAX},
};

TEST(settingsNumber, TextConvertsLikeAtoiAndClampsOutOfRange)
{
    for (const NumberCase& c : kNumberCases) {
        EXPECT_EQ(sdk::detail::SettingsInt(c.text), c.value) << '"' << c.text << '"';
    }
}

using settingsNumberUse = SettingsTest;

// Every place that turns settings text into an int uses the conversion: the mode and the levels.
TEST_F(settingsNumberUse, ModeAndAlarmLevelsBeyondTheIntRangeAreClamped)
{
    const Outcome mode = run(ParseJson(R"({"appSetting":{"b_mode":"4294967297"}})"));
    ExpectNoError(mode);
    EXPECT_EQ(device_.b_mode_, INT_MAX);
    ASSERT_FALSE(mode.lines.empty());
    EXPECT_EQ(mode.lines[0], "InitSetting 12 b_mode_:2147483647");

    const Outcome levels = run(ParseJson(R"({"appSetting":{"b_mode":5},"thresholdSetting":{"T":{
        "ID":"s1","SignalName":"T","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"4294967297",
        "LowValue":"1","LowReconverValue":"1","LowAlarmLevel":"-4294967297"}}})"));
    ExpectNoError(levels);
    ASSERT_EQ(device_.upThresholdMap_.count("T"), 1u);
    EXPECT_EQ(device_.upThresholdMap_.at("T").alarmLevel, INT_MAX);
    ASSERT_EQ(device_.lowThresholdMap_.count("T"), 1u);
    EXPECT_EQ(device_.lowThresholdMap_.at("T").alarmLevel, INT_MIN);
}

}  // namespace
}  // namespace settingstest
