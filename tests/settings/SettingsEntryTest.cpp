// InitSetting: data-id stamp, operating mode from "appSetting"/"b_mode", one loader, the host's step last.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace settingstest {
namespace {

namespace ev = hostemu::ev;

// What the signal-ID file loader writes in a working directory without signal files.
const Lines kNoSignalFile = {"data_id:12 model:rizodar7 b ini not found", "parse ini/yaml filename:"};

// `first` is taken by value, so the caller's list stays unchanged. The case table calls this
// during static initialisation with kNoSignalFile, which therefore has to stay defined above the
// table.
Lines Concat(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

using testsupport::Subscription;

using settingsEntry = SettingsTest;

// One InitSetting call: the JSON text, the mode before and after it, and the exact lines it writes
// to stdout. An expected line more or less fails the case.
struct ModeCase {
    const char* name;
    const char* settings;
    int modeBefore;
    int modeAfter;
    Lines lines;
    bool thresholdMapsRebuilt;  // only the mode-5 loader empties the threshold maps
};

class ModeSelection : public SettingsTest, public ::testing::WithParamInterface<ModeCase> {};

// Mode 3 with no "thresholdSetting" writes only "here 1"; mode 5 writes nothing; other modes load nothing.
const ModeCase kModeCases[] = {
    {"NumberThree", R"({"appSetting":{"b_mode":3}})", 1, 3, {"InitSetting 12 b_mode_:3", "here 1"}, false},
    {"StringThree", R"({"appSetting":{"b_mode":"3"}})", 1, 3, {"InitSetting 12 b_mode_:3", "here 1"}, false},
    {"NumberFive", R"({"appSetting":{"b_mode":5}})", 1, 5, {"InitSetting 12 b_mode_:5"}, true},
    {"StringFive", R"({"appSetting":{"b_mode":"5"}})", 1, 5, {"InitSetting 12 b_mode_:5"}, true},
    {"RealFivePointZero", R"({"appSetting":{"b_mode":5.0}})", 1, 5, {"InitSetting 12 b_mode_:5"}, true},
    {"RealThreePointNine", R"({"appSetting":{"b_mode":3.9}})", 1, 3, {"InitSetting 12 b_mode_:3", "here 1"}, false},
    {"BlankOneLetter", R"({"appSetting":{"b_mode":" 1x"}})", 3, 1, Concat({"InitSetting 12 b_mode_:1"}, kNoSignalFile),
     false},
    {"Letters", R"({"appSetting":{"b_mode":"abc"}})", 1, 0, {"InitSetting 12 b_mode_:0"}, false},
    {"BooleanTrue", R"({"appSetting":{"b_mode":true}})", 1, 0, {"InitSetting 12 b_mode_:0"}, false},
    {"NegativeText", R"({"appSetting":{"b_mode":"-2"}})", 1, -2, {"InitSetting 12 b_mode_:-2"}, false},
    {"Zero", R"({"appSetting":{"b_mode":0}})", 1, 0, {"InitSetting 12 b_mode_:0"}, false},
    {"Two", R"({"appSetting":{"b_mode":2}})", 1, 2, {"InitSetting 12 b_mode_:2"}, false},
    {"Four", R"({"appSetting":{"b_mode":"4"}})", 5, 4, {"InitSetting 12 b_mode_:4"}, false},
    {"NullModeKeepsMode", R"({"appSetting":{"b_mode":null}})", 3, 3, {"here 1"}, false},
    {"MissingModeKeepsMode", R"({"appSetting":{"mode":5}})", 3, 3, {"here 1"}, false},
    {"AppSettingStringIgnored", R"({"appSetting":"5"})", 3, 3, {"here 1"}, false},
    {"AppSettingArrayIgnored", R"({"appSetting":[{"b_mode":5}]})", 3, 3, {"here 1"}, false},
    {"AppSettingNumberIgnored", R"({"appSetting":5})", 3, 3, {"here 1"}, false},
    {"TopLevelModeNotRead", R"({"b_mode":5})", 3, 3, {"here 1"}, false},
    {"EmptyObjectStaysModeOne", R"({})", 1, 1, kNoSignalFile, false},
    {"NullSettingsStaysModeOne", R"(null)", 1, 1, kNoSignalFile, false},
    {"NullSettingsKeepsModeFive", R"(null)", 5, 5, {}, true},
};

// The mode goes through text to int, so 3.9 gives 3, " 1x" gives 1, and "abc" and true give 0.
// Where no usable b_mode is found, the former mode stays and its loader still runs: with mode 3
// before, `{"b_mode":5}` at top level writes "here 1" but no "InitSetting" line.
TEST_P(ModeSelection, SetsModeRunsItsLoaderAndEndsWithTheHostStep)
{
    const ModeCase& c = GetParam();
    // An arbitrary value that the device has no reason to produce itself, so finding it in the
    // outcome shows that the host's result is passed through.
    hostemu::host().initSettingResult = 7;
    device_.b_mode_ = c.modeBefore;
    // Planted to tell the loaders apart: it is gone after the mode-5 loader and survives in every
    // other case, including modes that load nothing.
    device_.upThresholdMap_["sentinel"].alarmId = "kept";
    const Json::Value settings = ParseJson(c.settings);

    const Outcome outcome = run(settings);

    ExpectNoError(outcome);
    EXPECT_EQ(device_.data_.dataId, 12u);
    EXPECT_EQ(device_.b_mode_, c.modeAfter);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(device_.upThresholdMap_.empty(), c.thresholdMapsRebuilt);
    EXPECT_EQ(outcome.result, 7);
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{"InitSetting"}));
    const auto calls = events<ev::InitSetting>(&device_);
    ASSERT_EQ(calls.size(), 1u);
    // The host step receives the full settings document, not just the part the device used.
    EXPECT_EQ(calls[0].settings, settings);
}

// ValuesIn copies the table rows, and RowName turns each `name` into the case name, so names must
// be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(settings, ModeSelection, ::testing::ValuesIn(kModeCases),
                         RowName());

struct BadModeCase {
    const char* name;
    const char* settings;
};

class ModeNotConvertible : public SettingsTest, public ::testing::WithParamInterface<BadModeCase> {};

// jsoncpp cannot turn an array or an object into text: its error ends the call after the stamp.
TEST_P(ModeNotConvertible, RaisesTheJsonErrorAfterTheStampAndSkipsTheHostStep)
{
    // A nonzero start value, so that an unchanged 3 afterwards proves the conversion failed before
    // the mode was assigned. The data id is already 12 by then, and neither the log line nor a
    // loader was reached.
    device_.b_mode_ = 3;

    const Outcome outcome = runJson(GetParam().settings);

    ExpectError<Json::LogicError>(outcome);
    EXPECT_EQ(device_.data_.dataId, 12u);
    EXPECT_EQ(device_.b_mode_, 3);
    EXPECT_EQ(outcome.lines, Lines{});
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(settings, ModeNotConvertible,
                         ::testing::Values(BadModeCase{"Array", R"({"appSetting":{"b_mode":[5]}})"},
                                           BadModeCase{"Object", R"({"appSetting":{"b_mode":{"v":5}}})"}),
                         RowName());

TEST_F(settingsEntry, HostStepRunsLastWithTheSameSettingsAndItsResultIsReturned)
{
    // Negative on purpose: the result is handed back as it is and not turned into an error.
    hostemu::host().initSettingResult = -4;
    const Json::Value settings = ParseJson(R"({"appSetting":{"b_mode":5},"other":[1,2],
        "thresholdSetting":{"e":{"ID":"A","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}}})");
    std::size_t mapSizeAtHostStep = 0;
    int modeAtHostStep = 0;
    // Called while the host step is being journaled, so it samples the device at that moment. One
    // map entry and mode 5 there mean that the loader had finished before the host was called. The
    // sampled variables are declared first and so outlive the subscription.
    const Subscription watch([&](const hostemu::JournalEntry&) {
        mapSizeAtHostStep = device_.upThresholdMap_.size();
        modeAtHostStep = device_.b_mode_;
    });

    const Outcome outcome = run(settings);

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.result, -4);
    EXPECT_EQ(mapSizeAtHostStep, 1u);
    EXPECT_EQ(modeAtHostStep, 5);
    const auto calls = events<ev::InitSetting>(&device_);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].settings, settings);
    EXPECT_EQ(calls[0].result, -4);
}

TEST_F(settingsEntry, ErrorOfTheHostStepReachesTheCaller)
{
    // Mode 4 has no loader, so the host step is the call that throws here.
    const Subscription failingHost([](const hostemu::JournalEntry&) { throw std::runtime_error("host refused"); });

    const Outcome outcome = runJson(R"({"appSetting":{"b_mode":4}})");

    ExpectError<std::runtime_error>(outcome);
    // Nothing is rolled back: the new mode stays in place although the call failed.
    EXPECT_EQ(device_.b_mode_, 4);
}

TEST_F(settingsEntry, ModeThreeThenModeOneLoadsTheSignalFileOnceAndRestampsTheDataId)
{
    // Two files with different signals and alarm ids, so the output tells which data id chose the
    // file.
    workDir_.write("ini/12.ini", "[AI]\nTemp1=T01-001-01,Temp\n[ALARM]\nDoor=D01\n");
    workDir_.write("ini/13.ini", "[AI]\nHum1=H01-001-01,Hum\n[ALARM]\nDoor=D02\n");

    const Outcome first = runJson(R"({"appSetting":{"b_mode":3}})");
    ExpectNoError(first);
    EXPECT_EQ(first.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1"}));
    // Mode 3 does not read the ini file, although one for data id 12 is there.
    EXPECT_TRUE(device_.aiSignalIdMap_.empty());

    // Changes only the device's own id; data_.dataId still holds 12 until the next InitSetting
    // copies it over. The same call builds the file name from the new id, giving ./ini/13.ini.
    device_.dataId_ = 13;
    const Outcome second = runJson(R"({"appSetting":{"b_mode":1}})");
    ExpectNoError(second);
    EXPECT_EQ(device_.b_mode_, 1);
    EXPECT_EQ(device_.data_.dataId, 13u);
    // Alarm entries are logged before the AI entries. The value "H01-001-01,Hum" is split at the
    // comma into signal id and name.
    EXPECT_EQ(second.lines, (Lines{"InitSetting 13 b_mode_:1", "parse ini/yaml filename:./ini/13.ini",
                                   "alarmSignalIdMap_ Door : D02", "AI 13",
                                   "first:Hum1 second:H01-001-01 name:Hum"}));
    // Just Hum1: the Temp1 entry of 12.ini never got in, and 13.ini was loaded a single time.
    EXPECT_EQ(device_.aiSignalIdMap_.size(), 1u);
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{"InitSetting", "InitSetting"}));
}

// An appSetting object without b_mode counts as no mode given, so the 4 set by the first call is
// kept. The second call writes no lines at all, because the "InitSetting" line belongs to setting
// a mode and mode 4 loads nothing.
TEST_F(settingsEntry, CallWithoutModeKeepsTheModeOfTheCallBefore)
{
    ExpectNoError(runJson(R"({"appSetting":{"b_mode":"4"}})"));

    const Outcome outcome = runJson(R"({"appSetting":{}})");

    ExpectNoError(outcome);
    EXPECT_EQ(device_.b_mode_, 4);
    EXPECT_EQ(outcome.lines, Lines{});
}

}  // namespace
}  // namespace settingstest
