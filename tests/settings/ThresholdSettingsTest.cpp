// "thresholdSetting": mode 3 identifier tables with their lines, mode 5 threshold maps rebuilt on every call.
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "sdk/ThresholdEntry.h"

namespace settingstest {
namespace {

// alarmId, threshold, recoverValue, alarmActive, alarmLevel
using Fields = std::tuple<std::string, float, float, bool, int>;
using FieldMap = std::map<std::string, Fields>;
using TextMap = std::map<std::string, std::string>;

// Turns the entries into tuples, which compare with == and are printed field by field when a test
// fails. The order of the fields must follow Fields: threshold and recoverValue have the same
// type, so the compiler would not notice a swap.
FieldMap Of(const sdk::ThresholdMap& map)
{
    FieldMap fields;
    for (const auto& [name, e] : map) {
        fields[name] = Fields{e.alarmId, e.threshold, e.recoverValue, e.alarmActive, e.alarmLevel};
    }
    return fields;
}

class ThresholdSettingsTest : public SettingsTest {
protected:
    // The argument is pasted in as raw JSON and must be valid by itself. runMode(5, "null") gives
    // {"appSetting":{"b_mode":5},"thresholdSetting":null}. Text values need their own quotes
    // inside the argument.
    Outcome runMode(int mode, const std::string& thresholdSetting)
    {
        return runJson(R"({"appSetting":{"b_mode":)" + std::to_string(mode) + R"(},"thresholdSetting":)" +
                       thresholdSetting + "}");
    }
    Outcome runMode5(const std::string& thresholdSetting) { return runMode(5, thresholdSetting); }
    Outcome runMode3(const std::string& thresholdSetting) { return runMode(3, thresholdSetting); }

    // Puts an entry into each of the four maps, so that a later check for empty maps proves they
    // were cleared and not merely left unfilled.
    void fillAllMaps()
    {
        for (auto* map : {&device_.upThresholdMap_, &device_.up2ThresholdMap_, &device_.lowThresholdMap_,
                          &device_.low2ThresholdMap_}) {
            (*map)["Old"] = sdk::ThresholdEntry{"OLD", 1.0f, 2.0f, true, 3};
        }
    }
    void expectAllMapsEmpty()
    {
        EXPECT_TRUE(device_.upThresholdMap_.empty());
        EXPECT_TRUE(device_.up2ThresholdMap_.empty());
        EXPECT_TRUE(device_.lowThresholdMap_.empty());
        EXPECT_TRUE(device_.low2ThresholdMap_.empty());
    }
};

using settingsThreshold = ThresholdSettingsTest;

// An entry that feeds all four maps, each from its own keys.
const char* const kFullEntry = R"({"ID":"TEMP","SignalName":"T1",
    "UpValue":1,"UpReconverValue":2,"UpAlarmLevel":3,
    "Up2Value":4,"Up2ReconverValue":5,"Up2AlarmLevel":6,
    "LowValue":7,"LowReconverValue":8,"LowAlarmLevel":9,
    "Low2Value":10,"Low2ReconverValue":11,"Low2AlarmLevel":12})";

// ---- mode 5 ----

TEST_F(settingsThreshold, LoadsTheSecondLayoutWithNamedLevels)
{
    // The map key is the "SignalName" T1, not the member name "entry", and the alarm id is "TEMP"
    // with 001 appended. The low limit has a value and a recovery value but no "LowAlarmLevel", so
    // that triple is incomplete and lowThresholdMap_ stays empty.
    const Outcome outcome = runMode5(R"({"entry":{"ID":"TEMP","SignalName":"T1","UpValue":"40",
        "UpReconverValue":"38","UpAlarmLevel":"2","LowValue":5,"LowReconverValue":7}})");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, Lines{"InitSetting 12 b_mode_:5"});
    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"T1", {"TEMP001", 40.0f, 38.0f, false, 2}}}));
    EXPECT_TRUE(device_.up2ThresholdMap_.empty());
    EXPECT_TRUE(device_.lowThresholdMap_.empty());
    EXPECT_TRUE(device_.low2ThresholdMap_.empty());
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// The suffix follows the map: 001 for up, 002 for up2, 003 for low and 004 for low2. The twelve
// numbers in kFullEntry all differ, so a value read from the wrong key shows up in the comparison.
TEST_F(settingsThreshold, EachTripleFeedsItsOwnMapWithItsSuffix)
{
    ExpectNoError(runMode5(std::string(R"({"e":)") + kFullEntry + "}"));

    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"T1", {"TEMP001", 1.0f, 2.0f, false, 3}}}));
    EXPECT_EQ(Of(device_.up2ThresholdMap_), (FieldMap{{"T1", {"TEMP002", 4.0f, 5.0f, false, 6}}}));
    EXPECT_EQ(Of(device_.lowThresholdMap_), (FieldMap{{"T1", {"TEMP003", 7.0f, 8.0f, false, 9}}}));
    EXPECT_EQ(Of(device_.low2ThresholdMap_), (FieldMap{{"T1", {"TEMP004", 10.0f, 11.0f, false, 12}}}));
}

// The three JSON texts go into the entry unchanged, quotes included, which lets one table mix
// numbers, strings and booleans. The last three fields are the expected results.
struct ConversionCase {
    const char* name;
    const char* limit;    // JSON of "UpValue"
    const char* recover;  // JSON of "UpReconverValue"
    const char* level;    // JSON of "UpAlarmLevel"
    float threshold;
    float recoverValue;
    int alarmLevel;
};

class Conversion : public ThresholdSettingsTest, public ::testing::WithParamInterface<ConversionCase> {};

// Limits go through atof and a float, levels through atoi, whatever JSON type carried the text.
TEST_P(Conversion, TextOfTheMemberIsConvertedLikeAtofAndAtoi)
{
    const ConversionCase& c = GetParam();
    // For "RealNumbers" this builds "UpValue":40.5,"UpReconverValue":0.1,"UpAlarmLevel":2.7. The
    // "Up" triple stands for all four here, since the other maps are not checked.
    const Outcome outcome = runMode5(std::string(R"({"e":{"ID":"A","SignalName":"S","UpValue":)") + c.limit +
                                     R"(,"UpReconverValue":)" + c.recover + R"(,"UpAlarmLevel":)" + c.level + "}}");

    ExpectNoError(outcome);
    // The floats are compared exactly. That holds for 0.1 as well, because both sides are the
    // float nearest to it.
    EXPECT_EQ(Of(device_.upThresholdMap_),
              (FieldMap{{"S", {"A001", c.threshold, c.recoverValue, false, c.alarmLevel}}}));
}

// atoi stops at the first character that is no digit, so 2.7 gives level 2 and "0x10" gives 0,
// whereas atof reads hexadecimal and turns the same "0x10" into 16. Booleans arrive as the words
// true and false, which are no numbers and give 0. Text without a number is no error: the entry is
// still stored, with zeros.
INSTANTIATE_TEST_SUITE_P(
    settingsMode5, Conversion,
    ::testing::Values(ConversionCase{"IntegerNumbers", "40", "38", "2", 40.0f, 38.0f, 2},
                      ConversionCase{"IntegerStrings", R"("40")", R"("38")", R"("2")", 40.0f, 38.0f, 2},
                      ConversionCase{"RealNumbers", "40.5", "0.1", "2.7", 40.5f, 0.1f, 2},
                      ConversionCase{"RealStrings", R"("40.5")", R"("0.1")", R"("2.7")", 40.5f, 0.1f, 2},
                      ConversionCase{"SignsAndExponent", R"("-1.5e2")", "-3", R"("-1")", -150.0f, -3.0f, -1},
                      ConversionCase{"BlanksAndTrailingText", R"(" 12.5x")", R"("\t7abc")", R"(" 3 levels")", 12.5f,
                                     7.0f, 3},
                      ConversionCase{"NotNumbers", R"("abc")", R"("x1")", R"("high")", 0.0f, 0.0f, 0},
                      ConversionCase{"Booleans", "true", "false", "true", 0.0f, 0.0f, 0},
                      ConversionCase{"HexAndExponentTexts", R"("0x10")", R"("2.5e-1")", R"("0x10")", 16.0f, 0.25f, 0}),
    RowName());

// Members "n" and "s" hold the same twelve values, once as numbers and once as strings, under the
// signal names T1 and T2. Every map thus gets two records that must be equal in all fields, the
// alarm id included.
TEST_F(settingsThreshold, NumbersAndNumericStringsGiveTheSameRecords)
{
    const std::string numbers = kFullEntry;
    const Outcome outcome = runMode5(std::string(R"({"n":)") + numbers + R"(,"s":{"ID":"TEMP","SignalName":"T2",
        "UpValue":"1","UpReconverValue":"2","UpAlarmLevel":"3","Up2Value":"4","Up2ReconverValue":"5",
        "Up2AlarmLevel":"6","LowValue":"7","LowReconverValue":"8","LowAlarmLevel":"9","Low2Value":"10",
        "Low2ReconverValue":"11","Low2AlarmLevel":"12"}})");

    ExpectNoError(outcome);
    for (const auto* map : {&device_.upThresholdMap_, &device_.up2ThresholdMap_, &device_.lowThresholdMap_,
                            &device_.low2ThresholdMap_}) {
        const FieldMap fields = Of(*map);
        // This must stop the test on failure, as at() would throw for a signal that was not
        // loaded.
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields.at("T1"), fields.at("T2"));
    }
}

// The number 7 becomes the text "7" before the suffix is added, which gives "7001" in the up map
// and "7004" in the low2 map. The string "7" leads to the same record.
TEST_F(settingsThreshold, NumericIdGivesItsDecimalText)
{
    const Outcome outcome = runMode5(R"({"n":{"ID":7,"SignalName":"N","UpValue":1,"UpReconverValue":0,
        "UpAlarmLevel":1,"Low2Value":1,"Low2ReconverValue":2,"Low2AlarmLevel":1},
        "s":{"ID":"7","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");

    ExpectNoError(outcome);
    EXPECT_EQ(std::get<0>(Of(device_.upThresholdMap_).at("N")), "7001");
    EXPECT_EQ(Of(device_.upThresholdMap_).at("N"), Of(device_.upThresholdMap_).at("S"));
    EXPECT_EQ(std::get<0>(Of(device_.low2ThresholdMap_).at("N")), "7004");
}

struct PassOverCase {
    const char* name;
    const char* entry;
};

class EntryPassedOver : public ThresholdSettingsTest, public ::testing::WithParamInterface<PassOverCase> {};

// Member "a" is defective; the later member "z" shows that the walk goes on after it.
TEST_P(EntryPassedOver, LoadsNothingFromItAndGoesOn)
{
    // Members are visited in key order, so "a" is handled before "z". A defect that ended the walk
    // would leave upThresholdMap_ empty instead of holding Z.
    const Outcome outcome = runMode5(std::string(R"({"a":)") + GetParam().entry +
                                     R"(,"z":{"ID":"Z","SignalName":"Z",
                                         "UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, Lines{"InitSetting 12 b_mode_:5"});
    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"Z", {"Z001", 1.0f, 0.0f, false, 1}}}));
    EXPECT_TRUE(device_.up2ThresholdMap_.empty());
    EXPECT_TRUE(device_.lowThresholdMap_.empty());
    EXPECT_TRUE(device_.low2ThresholdMap_.empty());
}

// A missing or null "ID" reads as empty text and is passed over just like "". In the last case the
// triple is incomplete, because the recovery value is looked up as "UpReconverValue" and the other
// spelling is not recognised. Passing over an entry is silent: no line is written and no error
// raised.
INSTANTIATE_TEST_SUITE_P(
    settingsMode5, EntryPassedOver,
    ::testing::Values(
        PassOverCase{"EmptyId", R"({"ID":"","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1,
            "LowValue":1,"LowReconverValue":2,"LowAlarmLevel":1})"},
        PassOverCase{"MissingId", R"({"SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1})"},
        PassOverCase{"NullId", R"({"ID":null,"SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1})"},
        PassOverCase{"EmptySignalName", R"({"ID":"A","SignalName":"","UpValue":1,"UpReconverValue":0,
            "UpAlarmLevel":1})"},
        PassOverCase{"MissingSignalName", R"({"ID":"A","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1})"},
        // An empty "ID" is tested before "SignalName" is looked at, so its array is never converted.
        PassOverCase{"EmptyIdBeforeArrayName", R"({"ID":"","SignalName":[1],"UpValue":1,"UpReconverValue":0,
            "UpAlarmLevel":1})"},
        PassOverCase{"EntryIsNumber", "5"},
        PassOverCase{"EntryIsArray", R"([{"ID":"A","SignalName":"S","UpValue":1,"UpReconverValue":0,
            "UpAlarmLevel":1}])"},
        PassOverCase{"RecoveryKeySpelledCorrectly", R"({"ID":"A","SignalName":"S","UpValue":1,"UpRecoverValue":0,
            "UpAlarmLevel":1})"}),
    RowName());

struct TripleDefectCase {
    const char* name;
    // A null pointer and the text "null" mean different things here: the first removes the key,
    // the second keeps it with a JSON null as its value.
    std::vector<std::pair<const char*, const char*>> changes;  // key and new JSON value, or null to remove it
};

class TripleDefect : public ThresholdSettingsTest, public ::testing::WithParamInterface<TripleDefectCase> {};

// A defect in the second triple leaves only up2ThresholdMap_ without the signal.
TEST_P(TripleDefect, SkipsOnlyThatTriple)
{
    // The entry is edited as a parsed value, not as text, so a case can remove or replace one key
    // and leave the rest of kFullEntry as it is.
    Json::Value entry = ParseJson(kFullEntry);
    for (const auto& [key, json] : GetParam().changes) {
        if (json == nullptr) {
            entry.removeMember(key);
        } else {
            entry[key] = ParseJson(json);
        }
    }
    Json::Value settings = ParseJson(R"({"appSetting":{"b_mode":5}})");
    // Indexing a Json::Value by name creates what is missing, so "thresholdSetting" becomes an
    // object with the single member "e".
    settings["thresholdSetting"]["e"] = entry;

    ExpectNoError(run(settings));

    // The three other maps must hold their full records. This shows that the triples are judged
    // one by one and that the two after the defective one are still handled.
    EXPECT_TRUE(device_.up2ThresholdMap_.empty());
    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"T1", {"TEMP001", 1.0f, 2.0f, false, 3}}}));
    EXPECT_EQ(Of(device_.lowThresholdMap_), (FieldMap{{"T1", {"TEMP003", 7.0f, 8.0f, false, 9}}}));
    EXPECT_EQ(Of(device_.low2ThresholdMap_), (FieldMap{{"T1", {"TEMP004", 10.0f, 11.0f, false, 12}}}));
}

// Converting an array to text raises an error, so the cases with "[1]" also pin down the order of
// the tests. If the limit were converted before the level was known to be present, or the recovery
// value before the empty limit was noticed, the call would fail instead of skipping the triple.
INSTANTIATE_TEST_SUITE_P(
    settingsMode5, TripleDefect,
    ::testing::Values(TripleDefectCase{"EmptyRecoveryText", {{"Up2ReconverValue", R"("")"}}},
                      TripleDefectCase{"MissingLimit", {{"Up2Value", nullptr}}},
                      TripleDefectCase{"NullRecovery", {{"Up2ReconverValue", "null"}}},
                      TripleDefectCase{"MissingLevel", {{"Up2AlarmLevel", nullptr}}},
                      TripleDefectCase{"EmptyLevelText", {{"Up2AlarmLevel", R"("")"}}},
                      // Absence is tested for all three keys before any text is taken.
                      TripleDefectCase{"MissingLevelBeforeArrayLimit",
                                       {{"Up2Value", "[1]"}, {"Up2AlarmLevel", nullptr}}},
                      // Empty texts are tested in key order, so the array after an empty limit is not converted.
                      TripleDefectCase{"EmptyLimitBeforeArrayRecovery",
                                       {{"Up2Value", R"("")"}, {"Up2ReconverValue", "[1]"}}}),
    RowName());

// "Later" refers to key order, not to the order in the text: "b" is written first but visited
// second. Its up triple therefore replaces the record of "a", while the low record of "a" stays
// because "b" has no low keys.
TEST_F(settingsThreshold, LaterMemberWithTheSameSignalNameReplacesOnlyWhatItFeeds)
{
    const Outcome outcome = runMode5(R"({
        "b":{"ID":"LATE","SignalName":"S","UpValue":9,"UpReconverValue":8,"UpAlarmLevel":4},
        "a":{"ID":"EARLY","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1,
             "LowValue":2,"LowReconverValue":3,"LowAlarmLevel":1}})");

    ExpectNoError(outcome);
    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"S", {"LATE001", 9.0f, 8.0f, false, 4}}}));
    EXPECT_EQ(Of(device_.lowThresholdMap_), (FieldMap{{"S", {"EARLY003", 2.0f, 3.0f, false, 1}}}));
}

class ThresholdSettingNotObject : public ThresholdSettingsTest, public ::testing::WithParamInterface<NamedJson> {};

TEST_P(ThresholdSettingNotObject, Mode5EmptiesTheMapsAndLoadsNothing)
{
    // The maps are emptied before the shape of "thresholdSetting" matters, so the old entries
    // disappear even when there is nothing to load in their place.
    fillAllMaps();

    const Outcome outcome = runMode5(GetParam().json);

    ExpectNoError(outcome);
    expectAllMapsEmpty();
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// The array holds an entry that would load if it were a member of an object, so the empty maps
// show that array elements are not walked.
INSTANTIATE_TEST_SUITE_P(
    settingsMode5, ThresholdSettingNotObject,
    ::testing::Values(
        NamedJson{"ArrayOfEntries", R"([{"ID":"A","SignalName":"S","UpValue":1,"UpReconverValue":0,
            "UpAlarmLevel":1}])"},
        NamedJson{"Null", "null"}, NamedJson{"Text", R"("text")"}, NamedJson{"Number", "5"},
        NamedJson{"Boolean", "true"}),
    RowName());

TEST_F(settingsThreshold, EveryMode5CallRebuildsTheMapsAndOtherModesLeaveThem)
{
    ExpectNoError(runMode5(std::string(R"({"e":)") + kFullEntry + "}"));
    // The input never sets alarmActive, so setting it by hand marks the records. It survives as
    // long as a record is left alone and goes back to false when the record is built anew.
    device_.upThresholdMap_.at("T1").alarmActive = true;
    device_.lowThresholdMap_.at("T1").alarmActive = true;

    // Mode 4 gets the same entry and must not touch the maps: the marks are still set and
    // low2ThresholdMap_ keeps its record.
    ExpectNoError(runMode(4, std::string(R"({"e":)") + kFullEntry + "}"));
    EXPECT_TRUE(device_.upThresholdMap_.at("T1").alarmActive);
    EXPECT_EQ(device_.low2ThresholdMap_.size(), 1u);

    // This entry has the up triple alone. The up record comes back with alarmActive false, so
    // state is not carried over a reload, and the three maps that are no longer fed end up empty
    // instead of keeping their old records.
    ExpectNoError(
        runMode5(R"({"e":{"ID":"TEMP","SignalName":"T1","UpValue":1,"UpReconverValue":2,"UpAlarmLevel":3}})"));
    EXPECT_EQ(Of(device_.upThresholdMap_), (FieldMap{{"T1", {"TEMP001", 1.0f, 2.0f, false, 3}}}));
    EXPECT_TRUE(device_.up2ThresholdMap_.empty());
    EXPECT_TRUE(device_.lowThresholdMap_.empty());
    EXPECT_TRUE(device_.low2ThresholdMap_.empty());

    // Leaving "thresholdSetting" out altogether also clears the maps in mode 5.
    ExpectNoError(runJson(R"({"appSetting":{"b_mode":5}})"));
    expectAllMapsEmpty();
}

// Shows how far the work gets before the error. Member "a" is complete. Of "b" the up triple is
// stored, then the array in "Up2Value" raises the error, so its low triple is not reached although
// it is valid. Member "c" is not visited. Nothing is rolled back, and the host step does not run.
TEST_F(settingsThreshold, Mode5MemberThatCannotBeTextKeepsWhatWasLoadedBeforeIt)
{
    const Outcome outcome = runMode5(R"({
        "a":{"ID":"A","SignalName":"SA","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1,
             "LowValue":2,"LowReconverValue":3,"LowAlarmLevel":1},
        "b":{"ID":"B","SignalName":"SB","UpValue":5,"UpReconverValue":4,"UpAlarmLevel":2,
             "Up2Value":[6],"Up2ReconverValue":5,"Up2AlarmLevel":2,"LowValue":1,"LowReconverValue":2,"LowAlarmLevel":1},
        "c":{"ID":"C","SignalName":"SC","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");

    ExpectError<Json::LogicError>(outcome);
    EXPECT_EQ(Of(device_.upThresholdMap_),
              (FieldMap{{"SA", {"A001", 1.0f, 0.0f, false, 1}}, {"SB", {"B001", 5.0f, 4.0f, false, 2}}}));
    EXPECT_TRUE(device_.up2ThresholdMap_.empty());
    EXPECT_EQ(Of(device_.lowThresholdMap_), (FieldMap{{"SA", {"A003", 2.0f, 3.0f, false, 1}}}));
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

// The maps are cleared before the first "ID" is converted, so a failure at the very first member
// still costs all earlier thresholds.
TEST_F(settingsThreshold, Mode5ArrayIdRaisesTheJsonError)
{
    fillAllMaps();

    const Outcome outcome =
        runMode5(R"({"a":{"ID":[7],"SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");

    ExpectError<Json::LogicError>(outcome);
    expectAllMapsEmpty();
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

// ---- mode 3 ----

TEST_F(settingsThreshold, LoadsTheFirstLayoutIntoIdentifierTables)
{
    // The stored text joins "NMAlarmID", "ID" and "SignalNumber" with a semicolon after each part.
    // X1, no ID and 2 give "X1;;2;", so an absent part keeps its place. The map key is the member
    // name Temp1, unlike in mode 5, where it is the signal name.
    const Outcome outcome = runMode3(R"({"Temp1":{"NMAlarmID":"X1","SignalNumber":"2"}})");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here Temp1", "12 ID is missing",
                                    "mobile:Temp1:X1;;2; level:0 value:0"}));
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"Temp1", "X1;;2;"}}));
    // An absent "SignalName" adds no entry and, unlike the three identifier parts, no "is missing"
    // line.
    EXPECT_TRUE(device_.mobileSignalNameMap_.empty());
    // The look-ups for the line insert the key with 0.
    EXPECT_EQ(device_.signalLevelMap_, (std::map<std::string, int>{{"Temp1", 0}}));
    EXPECT_EQ(device_.signalValueMap_, (std::map<std::string, float>{{"Temp1", 0.0f}}));
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// The lines for missing parts come in the order in which the text is built, each led by the data
// id 12. The entry is stored even with all parts absent, as the bare separators.
TEST_F(settingsThreshold, EntryWithNoIdentifierPartsStoresThreeSeparators)
{
    const Outcome outcome = runMode3(R"({"K":{"SignalName":"Fan"}})");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here K", "12 NMAlarmID is missing",
                                    "12 ID is missing", "12 SignalNumber is missing", "mobile:K:;;; level:0 value:0"}));
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"K", ";;;"}}));
    EXPECT_EQ(device_.mobileSignalNameMap_, (TextMap{{"K", "Fan"}}));
}

// Upper-case letters sort before lower-case ones in byte order, so B comes first, then a, b and c,
// whatever their order in the text. Level and value in each line come from the two host tables,
// and a key that is not in them shows 0.
TEST_F(settingsThreshold, LineShowsTheHostTablesAndMembersAreVisitedInByteOrder)
{
    device_.signalLevelMap_["b"] = -2;
    device_.signalValueMap_["b"] = 25.5f;
    // Values are printed with six significant digits, as a stream does by default, so 1234567
    // appears as 1.23457e+06.
    device_.signalValueMap_["a"] = 1234567.0f;
    device_.signalValueMap_["c"] = 0.1f;

    const Outcome outcome = runMode3(R"({
        "b":{"NMAlarmID":"N","ID":7,"SignalNumber":"3","SignalName":"Fan"},
        "a":{"NMAlarmID":1.5,"ID":"I","SignalNumber":true,"SignalName":5},
        "c":{"NMAlarmID":"","ID":"","SignalNumber":""},
        "B":{"ID":"x","SignalName":null}})");

    ExpectNoError(outcome);
    // Member "c" has all three parts as empty texts. It stores the same ";;;" as an entry without
    // them but writes no "is missing" line, so absence is tested and not emptiness. Numbers and
    // booleans turn into their text, as in "1.5;I;true;".
    EXPECT_EQ(outcome.lines,
              (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2",
                     "here B", "12 NMAlarmID is missing", "12 SignalNumber is missing", "mobile:B:;x;; level:0 value:0",
                     "here a", "mobile:a:1.5;I;true; level:0 value:1.23457e+06",
                     "here b", "mobile:b:N;7;3; level:-2 value:25.5",
                     "here c", "mobile:c:;;; level:0 value:0.1"}));
    EXPECT_EQ(device_.mobileSignalIdMap_,
              (TextMap{{"B", ";x;;"}, {"a", "1.5;I;true;"}, {"b", "N;7;3;"}, {"c", ";;;"}}));
    // The null "SignalName" of "B" is treated like an absent one and leaves no entry, while the
    // number 5 of "a" is stored as text.
    EXPECT_EQ(device_.mobileSignalNameMap_, (TextMap{{"a", "5"}, {"b", "Fan"}}));
    EXPECT_EQ(device_.signalLevelMap_, (std::map<std::string, int>{{"B", 0}, {"a", 0}, {"b", -2}, {"c", 0}}));
}

// The level and value tables must stay empty too. A look-up for the "mobile" line would insert the
// key, so this shows that the walk moves on right after the "here" line.
TEST_F(settingsThreshold, MemberThatIsNoObjectWritesOnlyItsHereLine)
{
    const Outcome outcome = runMode3(R"({"n":5,"s":"X1","t":true,"u":[{"ID":"x"}],"v":null})");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines,
              (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here n", "here s", "here t", "here u",
                     "here v"}));
    EXPECT_TRUE(device_.mobileSignalIdMap_.empty());
    EXPECT_TRUE(device_.mobileSignalNameMap_.empty());
    EXPECT_TRUE(device_.signalLevelMap_.empty());
    EXPECT_TRUE(device_.signalValueMap_.empty());
}

// Mode 3 updates its tables in place instead of rebuilding them. "a" is not named in the second
// call and stays. "b" gets a new identifier text but keeps the name "Beta", because the second
// call gives no "SignalName" to replace it.
TEST_F(settingsThreshold, LaterMode3CallKeepsKeysItDoesNotName)
{
    ExpectNoError(runMode3(R"({"a":{"NMAlarmID":"A","ID":"1","SignalNumber":"1","SignalName":"Alpha"},
                               "b":{"NMAlarmID":"B","ID":"2","SignalNumber":"2","SignalName":"Beta"}})"));

    const Outcome outcome = runMode3(R"({"b":{"NMAlarmID":"Z","ID":"9","SignalNumber":"9"}})");

    ExpectNoError(outcome);
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"a", "A;1;1;"}, {"b", "Z;9;9;"}}));
    EXPECT_EQ(device_.mobileSignalNameMap_, (TextMap{{"a", "Alpha"}, {"b", "Beta"}}));
}

// Member "a" is stored and reported before "b" is looked at. For "b" the missing "NMAlarmID" is
// still reported, then the array in "ID" raises the error before anything is stored under that
// key. Member "c" is not reached, and the host step does not run.
TEST_F(settingsThreshold, Mode3MemberThatCannotBeTextKeepsTheEarlierEntries)
{
    const Outcome outcome = runMode3(R"({"a":{"NMAlarmID":"A","ID":"1","SignalNumber":"1"},"b":{"ID":[1]},
                                         "c":{"NMAlarmID":"C","ID":"3","SignalNumber":"3"}})");

    ExpectError<Json::LogicError>(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here a",
                                    "mobile:a:A;1;1; level:0 value:0", "here b", "12 NMAlarmID is missing"}));
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"a", "A;1;1;"}}));
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

class Mode3ThresholdSettingNotObject : public ThresholdSettingsTest,
                                       public ::testing::WithParamInterface<NamedJson> {};

// A "thresholdSetting" that is present but no object is taken as holding no entries.
TEST_P(Mode3ThresholdSettingNotObject, WritesBothHereLinesAndLoadsNothing)
{
    // An entry from before the call shows that mode 3 does not clear its table when there is
    // nothing to load, in contrast to mode 5.
    device_.mobileSignalIdMap_["old"] = "O;1;1;";

    const Outcome outcome = runMode3(GetParam().json);

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2"}));
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"old", "O;1;1;"}}));
    EXPECT_TRUE(device_.mobileSignalNameMap_.empty());
    EXPECT_TRUE(device_.signalLevelMap_.empty());
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// JSON null is absent from this list because it stops after "here 1" and has its own test below.
// The entry inside the last array would be complete as an object member, yet it writes no "here"
// line, so elements are not visited.
INSTANTIATE_TEST_SUITE_P(settingsMode3, Mode3ThresholdSettingNotObject,
                         ::testing::Values(NamedJson{"Text", R"("text")"}, NamedJson{"Number", "5"},
                                           NamedJson{"Boolean", "true"}, NamedJson{"EmptyArray", "[]"},
                                           NamedJson{"ArrayOfEntries", R"([{"NMAlarmID":"X","ID":"1",
                                               "SignalNumber":"2","SignalName":"S"}])"}),
                         RowName());

// Null counts as no setting at all: "here 2" is not written, while any other value that is no
// object gets that far.
TEST_F(settingsThreshold, Mode3NullThresholdSettingWritesOnlyTheFirstLine)
{
    const Outcome outcome = runMode3("null");

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"InitSetting 12 b_mode_:3", "here 1"}));
}

// The same members are valid in both layouts, so one text can run through both modes. Mode 3 finds
// "ID" and "SignalName" in it but neither "NMAlarmID" nor "SignalNumber", which gives ";TEMP;;"
// under the key e.
TEST_F(settingsThreshold, EachLayoutLeavesTheOtherLayoutsTables)
{
    const std::string members = std::string(R"({"e":)") + kFullEntry + "}";
    ExpectNoError(runMode5(members));
    // A copy taken before the mode 3 call, since the test compares the map with its own earlier
    // state.
    const FieldMap upAfterMode5 = Of(device_.upThresholdMap_);

    ExpectNoError(runMode3(members));
    EXPECT_EQ(Of(device_.upThresholdMap_), upAfterMode5);
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"e", ";TEMP;;"}}));

    // Mode 5 empties its four threshold maps on this call, and the check shows that the clearing
    // does not reach the identifier tables of mode 3.
    ExpectNoError(runMode5(members));
    EXPECT_EQ(device_.mobileSignalIdMap_, (TextMap{{"e", ";TEMP;;"}}));
    EXPECT_EQ(device_.mobileSignalNameMap_, (TextMap{{"e", "T1"}}));
}

}  // namespace
}  // namespace settingstest
