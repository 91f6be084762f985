// Mode 1: the search for the signal-ID file, its AI and ALARM sections, the lines written and the errors.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace settingstest {
namespace {

using AiMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmMap = std::map<std::string, std::string>;

// Settings are an empty object, so the device stays in mode 1.
class SignalIdFileTest : public SettingsTest {
protected:
    // An empty object carries no settings that could replace the device's own values, so a test
    // steers this call through the files under workDir_ and the members of device_, both set
    // beforehand. The Outcome keeps an error instead of throwing it, together with the lines
    // written up to that point.
    Outcome load() { return runJson("{}"); }
};

using settingsSignalFile = SignalIdFileTest;

// Covers the normal path with the last name the search tries. "Temp1" has a comma and splits into
// id and name, while "Hum1" has none, so its whole text H01-001-01 serves as both.
TEST_F(settingsSignalFile, FindsTheDeviceTypeFileInTheSubdirectory)
{
    workDir_.write("ini/rarovu/rizodar7.ini",
                   "[AI]\n"
                   "Temp1=T01-001-01,Cabinet temperature\n"
                   "Hum1=H01-001-01\n"
                   "[ALARM]\n"
                   "Door=D01-001-01,Door open\n");

    const Outcome outcome = load();

    ExpectNoError(outcome);
    // The order of these lines is fixed by the code under test. Alarm entries are reported while
    // they are stored, then "AI" with the data id heads a dump of the AI map. The dump follows the
    // sorted keys of the std::map, so Hum1 comes before Temp1 although the file has them the other
    // way round.
    EXPECT_EQ(outcome.lines, (Lines{"parse ini/yaml filename:./ini/rarovu/rizodar7.ini",
                                    "alarmSignalIdMap_ Door : D01-001-01", "AI 12",
                                    "first:Hum1 second:H01-001-01 name:H01-001-01",
                                    "first:Temp1 second:T01-001-01 name:Cabinet temperature"}));
    EXPECT_EQ(device_.aiSignalIdMap_,
              (AiMap{{"Hum1", {"H01-001-01", "H01-001-01"}}, {"Temp1", {"T01-001-01", "Cabinet temperature"}}}));
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"Door", "D01-001-01"}}));
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// The eight candidates for data id 12 and device type rizodar7, in search order.
const char* const kCandidates[] = {
    "./ini/12.yaml",        "./ini/12.ini",        "./ini/rizodar7.yaml",        "./ini/rizodar7.ini",
    "./ini/rarovu/12.yaml", "./ini/rarovu/12.ini", "./ini/rarovu/rizodar7.yaml", "./ini/rarovu/rizodar7.ini",
};

// The size test comes first because size() - 5 would wrap around for a shorter name and substr
// would then throw. A name that is just ".yaml" has size 5 and counts as not YAML, which does no
// harm for the names in kCandidates.
bool IsYaml(const std::string& name) { return name.size() > 5 && name.substr(name.size() - 5) == ".yaml"; }

// Every candidate holds a valid INI text that names it, so a file that is read shows which one it was.
std::string SignalFileNaming(int candidate)
{
    // Candidate 3 gives "K=c3" under AI and "A=a3" under ALARM. Neither value has a comma, so c3
    // is expected as both id and name of K. Both sections need an entry, since a file without one
    // of them ends in an error.
    return "[AI]\nK=c" + std::to_string(candidate) + "\n[ALARM]\nA=a" + std::to_string(candidate) + "\n";
}

// (candidate k, whether the later candidates exist too): candidate k is selected either way.
class SearchOrder : public SignalIdFileTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Lower candidates are never created, so the selected one is the first that exists. With the flag
// set, every candidate after it exists as well and must be ignored. For candidate 7 there is
// nothing later, and both variants run the same check.
TEST_P(SearchOrder, FirstExistingCandidateIsSelected)
{
    const auto [selected, withLaterOnes] = GetParam();
    // With selected = 5 and the flag set, files 5, 6 and 7 are written; without the flag the loop
    // runs once and writes file 5 alone.
    const int last = withLaterOnes ? 7 : selected;
    for (int k = selected; k <= last; ++k) {
        workDir_.write(kCandidates[k], SignalFileNaming(k));
    }

    const Outcome outcome = load();

    ExpectNoError(outcome);
    const std::string name = kCandidates[selected];
    const std::string tag = std::to_string(selected);
    // A YAML candidate wins its place in the search but its content is not read. The text in it
    // would be valid INI, so empty maps prove that it was skipped and not that it failed to parse.
    // The "AI 12" heading is still written, with no entries below it.
    if (IsYaml(name)) {
        EXPECT_EQ(outcome.lines, (Lines{"parse ini/yaml filename:" + name, "AI 12"}));
        EXPECT_TRUE(device_.aiSignalIdMap_.empty());
        EXPECT_TRUE(device_.alarmSignalIdMap_.empty());
    } else {
        EXPECT_EQ(outcome.lines, (Lines{"parse ini/yaml filename:" + name, "alarmSignalIdMap_ A : a" + tag, "AI 12",
                                        "first:K second:c" + tag + " name:c" + tag}));
        EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"K", {"c" + tag, "c" + tag}}}));
        EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"A", "a" + tag}}));
    }
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

// Combine pairs the eight indexes with both flag values, which makes 16 tests. The generator has
// to give each pair its own name, because the test framework rejects duplicates within a suite.
INSTANTIATE_TEST_SUITE_P(settingsCandidates, SearchOrder, ::testing::Combine(::testing::Range(0, 8), ::testing::Bool()),
                         [](const auto& row) {
                             return "Candidate" + std::to_string(std::get<0>(row.param)) +
                                    (std::get<1>(row.param) ? "WithLaterOnes" : "Alone");
                         });

// Pits the two ranking rules against each other: data id before device type, and ini/ before
// ini/rarovu/. The directory weighs more, so candidate 3 wins over candidate 5 although 5 is named
// after the data id.
TEST_F(settingsSignalFile, DeviceTypeFileBeatsDataIdFileOfTheSubdirectory)
{
    workDir_.write("ini/rarovu/12.ini", SignalFileNaming(5));
    workDir_.write("ini/rizodar7.ini", SignalFileNaming(3));

    const Outcome outcome = load();

    ExpectNoError(outcome);
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines[0], "parse ini/yaml filename:./ini/rizodar7.ini");
    EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"K", {"c3", "c3"}}}));
}

// Finding no file is not an error. The call reports the miss, writes the file name line with an
// empty name, leaves out the AI dump and still reaches the host step. The upper-case names are
// misses only on a case-sensitive file system.
TEST_F(settingsSignalFile, NoCandidateWritesTwoLinesAndKeepsTheMaps)
{
    // Near misses: other data id, other case, other directory, other extension.
    for (const char* near : {"ini/13.ini", "ini/RIZODAR7.ini", "rizodar7.ini", "ini/12.INI", "ini/12.yml",
                             "ini/sub/12.ini", "rarovu/12.ini"}) {
        workDir_.write(near, SignalFileNaming(0));
    }
    // Entries from before the call show that a miss neither clears the maps nor lists them: "Old"
    // stays stored, yet no dump line for it is expected.
    device_.aiSignalIdMap_["Old"] = {"O1", "Old name"};
    device_.alarmSignalIdMap_["OldAlarm"] = "X1";

    const Outcome outcome = load();

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"data_id:12 model:rizodar7 b ini not found", "parse ini/yaml filename:"}));
    EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"Old", {"O1", "Old name"}}}));
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"OldAlarm", "X1"}}));
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"InitSetting"});
}

struct NameBaseCase {
    const char* name;
    unsigned int dataId;
    const char* deviceType;
    const char* file;  // the one file present, or null
    // The complete expected output in order, so an extra line fails the test just as a missing one
    // does.
    Lines lines;
};

class NameBases : public SignalIdFileTest, public ::testing::WithParamInterface<NameBaseCase> {};

TEST_P(NameBases, NamesAreFormedFromTheDataIdAndTheDeviceType)
{
    const NameBaseCase& c = GetParam();
    // Both members must be set before load(), as the candidate names are formed from them during
    // that call.
    device_.dataId_ = c.dataId;
    device_.deviceType_ = c.deviceType;
    // A null file leaves the directory without any candidate, which turns the case into its "not
    // found" variant.
    if (c.file != nullptr) {
        workDir_.write(c.file, "[AI]\nK=v\n[ALARM]\nA=a\n");
    }

    const Outcome outcome = load();

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, c.lines);
}

// Zero is an ordinary data id and not a sign for "unset". 4294967295 is the largest 32-bit
// unsigned value and would appear as -1 if it were formatted as signed. An empty device type still
// takes part in the search and yields the bare name ".yaml", which is found because no file named
// after data id 7 exists.
INSTANTIATE_TEST_SUITE_P(
    settingsSearch, NameBases,
    ::testing::Values(
        NameBaseCase{"DataIdZero", 0, "rizodar7", "ini/0.ini",
                     {"parse ini/yaml filename:./ini/0.ini", "alarmSignalIdMap_ A : a", "AI 0",
                      "first:K second:v name:v"}},
        NameBaseCase{"DataIdZeroNotFound", 0, "rizodar7", nullptr,
                     {"data_id:0 model:rizodar7 b ini not found", "parse ini/yaml filename:"}},
        NameBaseCase{"LargestDataIdIsUnsigned", 4294967295u, "rizodar7", "ini/rarovu/4294967295.ini",
                     {"parse ini/yaml filename:./ini/rarovu/4294967295.ini", "alarmSignalIdMap_ A : a",
                      "AI 4294967295", "first:K second:v name:v"}},
        NameBaseCase{"LargestDataIdNotFound", 4294967295u, "rizodar7", nullptr,
                     {"data_id:4294967295 model:rizodar7 b ini not found", "parse ini/yaml filename:"}},
        NameBaseCase{"EmptyDeviceType", 7, "", "ini/.yaml", {"parse ini/yaml filename:./ini/.yaml", "AI 7"}},
        NameBaseCase{"EmptyDeviceTypeNotFound", 7, "", nullptr,
                     {"data_id:7 model: b ini not found", "parse ini/yaml filename:"}}),
    RowName());

// The value of an AI entry splits at its first comma; an ALARM entry keeps the text before it.
struct SplitCase {
    const char* name;
    const char* value;
    const char* id;
    const char* signalName;
};

class SplittingRule : public SignalIdFileTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplittingRule, SplitsAtTheFirstComma)
{
    const SplitCase& c = GetParam();
    // The same text goes into both sections, so one case checks both rules. For "a,b,c" the AI
    // entry becomes the pair a and "b,c", while the ALARM entry becomes a and drops the rest.
    workDir_.write("ini/12.ini", std::string("[AI]\nK=") + c.value + "\n[ALARM]\nA=" + c.value + "\n");

    const Outcome outcome = load();

    ExpectNoError(outcome);
    EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"K", {c.id, c.signalName}}}));
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"A", c.id}}));
    EXPECT_EQ(outcome.lines,
              (Lines{"parse ini/yaml filename:./ini/12.ini", std::string("alarmSignalIdMap_ A : ") + c.id, "AI 12",
                     std::string("first:K second:") + c.id + " name:" + c.signalName}));
}

// Entries with an empty id or name are stored and listed like others, not dropped. In
// "BlanksAroundComma" the INI reader trims the outer blanks first, leaving "a , b". The split then
// keeps the blanks next to the comma, which gives "a " and " b".
INSTANTIATE_TEST_SUITE_P(settingsValues, SplittingRule,
                         ::testing::Values(SplitCase{"TwoCommas", "a,b,c", "a", "b,c"},
                                           SplitCase{"LeadingComma", ",x", "", "x"},
                                           SplitCase{"TrailingComma", "x,", "x", ""},
                                           SplitCase{"Empty", "", "", ""},
                                           SplitCase{"NoComma", "x y", "x y", "x y"},
                                           SplitCase{"BlanksAroundComma", "  a , b  ", "a ", " b"}),
                         RowName());

// An error of the INI reader or of the section look-up ends the call before the host step.
class SignalFileErrorTest : public SignalIdFileTest {
protected:
    // The base set-up runs first, then the maps get one entry each. A failed call can thus be told
    // apart from one that clears the maps or replaces their content.
    void SetUp() override
    {
        SignalIdFileTest::SetUp();
        device_.aiSignalIdMap_["Old"] = {"O1", "Old name"};
        device_.alarmSignalIdMap_["OldAlarm"] = "X1";
    }
    // These copies must match what SetUp() stores, because the tests compare the maps with them
    // after the failed call.
    const AiMap oldAi_{{"Old", {"O1", "Old name"}}};
    const AlarmMap oldAlarm_{{"OldAlarm", "X1"}};
};

using settingsSignalFileError = SignalFileErrorTest;

struct SyntaxCase {
    const char* name;
    const char* text;
};

class IniSyntaxError : public SignalFileErrorTest, public ::testing::WithParamInterface<SyntaxCase> {};

// The whole file is parsed before any entry is taken over, so one bad line at the end keeps the
// valid entries above it out of the maps as well.
TEST_P(IniSyntaxError, RejectsTheWholeFile)
{
    workDir_.write("ini/12.ini", GetParam().text);

    const Outcome outcome = load();

    ExpectError<boost::property_tree::ini_parser_error>(outcome);
    // The file name is written before the file is read, so this line appears even though parsing
    // fails. Nothing may follow it.
    EXPECT_EQ(outcome.lines, Lines{"parse ini/yaml filename:./ini/12.ini"});
    EXPECT_EQ(device_.aiSignalIdMap_, oldAi_);
    EXPECT_EQ(device_.alarmSignalIdMap_, oldAlarm_);
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

// Each broken line comes after valid AI and ALARM entries, so nothing may be stored before the reader fails.
INSTANTIATE_TEST_SUITE_P(
    settingsFiles, IniSyntaxError,
    ::testing::Values(SyntaxCase{"UnclosedSection", "[AI]\nK=v\n[ALARM]\nA=a\n[Other\n"},
                      SyntaxCase{"LineWithoutEquals", "[AI]\nK=v\n[ALARM]\nA=a\njust text\n"},
                      SyntaxCase{"EmptyKey", "[AI]\nK=v\n[ALARM]\nA=a\n=v\n"},
                      SyntaxCase{"DuplicateSection", "[AI]\nK=v\n[ALARM]\nA=a\n[AI]\nL=w\n"},
                      SyntaxCase{"DuplicateKey", "[AI]\nK=v\n[ALARM]\nA=a\nA=b\n"}),
    RowName());

struct SectionCase {
    const char* name;
    const char* text;
    AiMap ai;  // what aiSignalIdMap_ holds after the failed call
};

class MissingSection : public SignalFileErrorTest, public ::testing::WithParamInterface<SectionCase> {};

// The AI section is looked up and stored before ALARM is looked up. A missing AI section therefore
// changes nothing, while a missing ALARM section leaves the new AI entries in the map. There is no
// rollback, and those entries are not listed either, since the dump comes after the alarm step.
TEST_P(MissingSection, RaisesTheMissingPathErrorAfterTheAiEntriesItCouldStore)
{
    workDir_.write("ini/12.ini", GetParam().text);

    const Outcome outcome = load();

    ExpectError<boost::property_tree::ptree_bad_path>(outcome);
    EXPECT_EQ(outcome.lines, Lines{"parse ini/yaml filename:./ini/12.ini"});
    EXPECT_EQ(device_.aiSignalIdMap_, GetParam().ai);
    EXPECT_EQ(device_.alarmSignalIdMap_, oldAlarm_);
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

// The expected map when the failure comes at the ALARM section: "New" was added and "Old" kept.
const AiMap kOldAndNewAi{{"New", {"N1", "New name"}}, {"Old", {"O1", "Old name"}}};

// The INI reader drops a section that has no keys, so an empty section fails in the same way as an
// absent one. In "NoAlarm" the key A sits under another section and is not picked up from there.
INSTANTIATE_TEST_SUITE_P(
    settingsFiles, MissingSection,
    ::testing::Values(SectionCase{"NoAi", "[ALARM]\nA=a\n", {{"Old", {"O1", "Old name"}}}},
                      SectionCase{"EmptyAi", "[AI]\n; nothing here\n[ALARM]\nA=a\n", {{"Old", {"O1", "Old name"}}}},
                      SectionCase{"NoAlarm", "[AI]\nNew=N1,New name\n[Other]\nA=a\n", kOldAndNewAi},
                      SectionCase{"EmptyAlarm", "[AI]\nNew=N1,New name\n[ALARM]\n", kOldAndNewAi}),
    RowName());

// The search asks only whether a name exists, so a candidate that is a directory is selected and then fails.
TEST_F(settingsSignalFileError, CandidateThatExistsButIsNoFileIsSelectedAndFails)
{
    // This relative path works because the process runs in the directory that workDir_ writes to,
    // which is also what "./ini/" in the search refers to. The valid ini/rizodar7.ini shows that
    // the search does not fall back to a later candidate after the failure.
    std::filesystem::create_directories("ini/12.ini");
    workDir_.write("ini/rizodar7.ini", SignalFileNaming(3));

    const Outcome outcome = load();

    // ptree_error is the common base of the reader error and the missing path error. The test
    // names no closer type, because how reading a directory fails depends on the stream library.
    ExpectError<boost::property_tree::ptree_error>(outcome);
    EXPECT_EQ(outcome.lines, Lines{"parse ini/yaml filename:./ini/12.ini"});
    EXPECT_EQ(device_.aiSignalIdMap_, oldAi_);
    EXPECT_EQ(device_.alarmSignalIdMap_, oldAlarm_);
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

TEST_F(settingsSignalFileError, UnreadableFileIsSelectedAndTheReaderErrorEndsTheCall)
{
    workDir_.write("ini/12.ini", SignalFileNaming(1));
    workDir_.write("ini/rizodar7.ini", SignalFileNaming(3));
    // The mode is taken away after the write, since the file could not be filled otherwise. The
    // name still exists, so the search picks it and passes over the readable ini/rizodar7.ini.
    ASSERT_EQ(::chmod("ini/12.ini", 0), 0);
    // Tries the open itself instead of comparing user ids, which covers any user for whom the mode
    // has no effect. Without this check the load would succeed there and the test would fail for a
    // reason outside the code under test.
    if (std::ifstream("ini/12.ini").is_open()) {
        GTEST_SKIP() << "a file with mode 000 stays readable for this user (euid " << ::geteuid()
                      << ", root bypasses file modes), so an unreadable file cannot be made here";
    }

    const Outcome outcome = load();

    ExpectError<boost::property_tree::ini_parser_error>(outcome);
    EXPECT_EQ(outcome.lines, Lines{"parse ini/yaml filename:./ini/12.ini"});
    EXPECT_EQ(device_.aiSignalIdMap_, oldAi_);
    EXPECT_EQ(device_.alarmSignalIdMap_, oldAlarm_);
    EXPECT_EQ(hostCalls(), std::vector<std::string>{});
}

// The second file names K2 and K3 but not K1. K1 stays, K2 takes the new pair b2 and m2, and K3 is
// added. Alarm lines cover the entries of the current file, so A1 is not repeated, while the AI
// dump lists the whole map including K1.
TEST_F(settingsSignalFile, MapsOnlyGrowAcrossCalls)
{
    workDir_.write("ini/12.ini", "[AI]\nK1=a1,n1\nK2=a2,n2\n[ALARM]\nA1=x1\n");
    ExpectNoError(load());

    workDir_.write("ini/12.ini", "[AI]\nK3=a3,n3\nK2=b2,m2\n[ALARM]\nA2=x2\n");
    const Outcome outcome = load();

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"parse ini/yaml filename:./ini/12.ini", "alarmSignalIdMap_ A2 : x2", "AI 12",
                                    "first:K1 second:a1 name:n1", "first:K2 second:b2 name:m2",
                                    "first:K3 second:a3 name:n3"}));
    EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"K1", {"a1", "n1"}}, {"K2", {"b2", "m2"}}, {"K3", {"a3", "n3"}}}));
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"A1", "x1"}, {"A2", "x2"}}));
}

// The first call fills the maps from the INI file. The YAML file added afterwards ranks before it
// and hides it, so the second call reads nothing and dumps K1 from the earlier call. The host step
// runs in both calls, hence two entries.
TEST_F(settingsSignalFile, YamlFileIsNotReadAndTheDumpListsWhatTheMapHeld)
{
    workDir_.write("ini/12.ini", "[AI]\nK1=a1,n1\n[ALARM]\nA1=x1\n");
    ExpectNoError(load());
    workDir_.write("ini/12.yaml", "[AI]\nK2=a2,n2\n[ALARM]\nA2=x2\n");

    const Outcome outcome = load();

    ExpectNoError(outcome);
    EXPECT_EQ(outcome.lines, (Lines{"parse ini/yaml filename:./ini/12.yaml", "AI 12", "first:K1 second:a1 name:n1"}));
    EXPECT_EQ(device_.aiSignalIdMap_, (AiMap{{"K1", {"a1", "n1"}}}));
    EXPECT_EQ(device_.alarmSignalIdMap_, (AlarmMap{{"A1", "x1"}}));
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{"InitSetting", "InitSetting"}));
}

TEST_F(settingsSignalFile, OtherModesLookForNoFile)
{
    workDir_.write("ini/12.ini", "[AI]\nK1=a1,n1\n[ALARM]\nA1=x1\n");

    // One device goes through all five modes in turn, so the empty maps checked after the loop
    // cover every one of them. Mode 1 is left out because it is the mode that searches.
    for (const char* mode : {"0", "2", "3", "4", "5"}) {
        const Outcome outcome = runJson(std::string(R"({"appSetting":{"b_mode":)") + mode + "}}");
        ExpectNoError(outcome);
        for (const std::string& line : outcome.lines) {
            // These modes write lines of their own, so the check is for the file name line alone
            // and not for an empty output.
            EXPECT_EQ(line.find("parse ini/yaml filename:"), std::string::npos) << "mode " << mode;
        }
    }
    EXPECT_TRUE(device_.aiSignalIdMap_.empty());
    EXPECT_TRUE(device_.alarmSignalIdMap_.empty());
}

}  // namespace
}  // namespace settingstest
