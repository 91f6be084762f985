/*
 * Pins the findings of AuditDeviceSettings case by case, without running the device code. Each
 * test fills a table of AuditCase rows and hands them to Check, which builds the files, runs the
 * audit and compares level, key and a piece of the message for every finding. The lists are
 * complete and ordered: an extra finding, a lacking one or a changed order fails the row. Two last
 * tests cover FormatFinding and EditDistance directly.
 */
#include "check/SettingsAudit.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "testsupport/JsonText.h"
#include "testkit/TempDir.h"

namespace devhost {
namespace {

using Level = SettingsFinding::Level;

using testsupport::ParseJson;

// One finding as a case expects it: its level, its key and a piece of its message.
struct Expected {
    Level level;
    // Compared as a whole, while `says` only has to occur somewhere in the message, so wording
    // around that piece can change freely.
    std::string key;
    std::string says;
};

// `address` comes last and has a default, so rows that are not about addresses can leave it out
// and get one that causes no finding. An empty `findings` list means the audit must stay silent.
struct AuditCase {
    const char* name;
    std::string settings;
    std::map<std::string, std::string> files;  // relative to the working directory; "/" ending makes a folder
    std::vector<Expected> findings;
    std::string address = "127.0.0.1";
};

// Two entries under [AI] and one under [ALARM] give the "2 AI and 1 ALARM" that several rows
// expect; adding a line here changes those counts.
const char kIni[] = "[AI]\nTemp1=T01-001-01,Cabinet\nHum1=H01-001-01\n[ALARM]\nDoor=D01-001-01,Door open\n";
// Settings that cause no finding of their own: mode 3 reads no signal-ID file, and the empty
// thresholdSetting has no entries to complain about. What the address rows report therefore comes
// from the address alone.
const char kMode3Quiet[] = R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {}})";
// A full set of Up members without surrounding braces or a trailing comma, to be pasted at the end
// of an entry or followed by ", ...". The numbers are texts on purpose: "40" is wholly numeric, so
// it must load without a "reads as" note.
const char kUpTriple[] = R"("UpValue": "40", "UpReconverValue": "38", "UpAlarmLevel": "2")";

// `entries` is the inside of the thresholdSetting object, that is comma-separated "name": {...}
// members; the braces around them are added here.
std::string Mode5(const std::string& entries)
{
    return R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {)" + entries + "}}";
}

// Runs the audit in a working directory holding the case's files, from a different current directory,
// and compares the findings in order.
void Check(const AuditCase& c)
{
    testkit::TempWorkDir workdir;
    for (const auto& [path, content] : c.files) {
        // A folder is needed for the row in which ini/12.ini exists but is not a file; writing
        // content could not produce that.
        if (!path.empty() && path.back() == '/') {
            std::filesystem::create_directories(workdir.path() / path);
        } else {
            workdir.write(path, content);
        }
    }
    const testkit::TempWorkDir elsewhere;  // the audit must look in `workdir`, not the current directory
    AuditedDevice device;
    // Rows rely on this id: ini/12.ini is found because of it, and ini/13.ini is not.
    device.dataId = 12;
    device.address = c.address;
    device.settings = ParseJson(c.settings);
    device.workdir = workdir.path().string();
    const std::vector<SettingsFinding> found = AuditDeviceSettings(device);

    // Gathers all findings up front, so that any failed comparison below prints the full list and
    // not just the one that differs.
    std::string all;
    for (const SettingsFinding& f : found) {
        all += "\n  " + FormatFinding(f);
    }
    // Must hold before the loop, which indexes both lists with the same i. A failure here returns
    // from Check only, so the remaining rows of the calling test still run.
    ASSERT_EQ(found.size(), c.findings.size()) << c.name << ":" << all;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].level, c.findings[i].level) << c.name << " #" << i << ":" << all;
        EXPECT_EQ(found[i].key, c.findings[i].key) << c.name << " #" << i << ":" << all;
        EXPECT_NE(found[i].message.find(c.findings[i].says), std::string::npos) << c.name << " #" << i << ":" << all;
        EXPECT_EQ(found[i].dataId, 12u) << c.name;
    }
}

// Rows trace how one mistake leads to the next. With "appSettings" the real appSetting is absent,
// the mode falls back to 1, and mode 1 then looks for a signal-ID file and finds none: two
// findings from one typo. 99999999999 exceeds the int maximum, so it reads as 2147483647, which in
// turn selects nothing. An array as the mode gives a single finding even though ini/12.ini exists,
// because the audit stops where InitSetting would fail.
TEST(SettingsAudit, KeysAndMode)
{
    const AuditCase cases[] = {
        {"healthy mode 1", R"({"appSetting": {"b_mode": 1}})", {{"ini/12.ini", kIni}},
         {{Level::Note, "./ini/12.ini", "will be used: 2 AI and 1 ALARM"}}},
        {"misspelt appSetting, so mode 1", R"({"appSettings": {"b_mode": 5}})", {},
         {{Level::Warning, "appSettings", "did you mean \"appSetting\"?"},
          {Level::Warning, "signal-ID file", "none found under"}}},
        {"unrelated key names the nearest and the known ones", R"({"comment": "x"})", {{"ini/12.ini", kIni}},
         {{Level::Warning, "comment", "known here: appSetting, thresholdSetting"},
          {Level::Note, "./ini/12.ini", "will be used"}}},
        {"misspelt b_mode", R"({"appSetting": {"b-mode": 5}})", {{"ini/12.ini", kIni}},
         {{Level::Warning, "appSetting.b-mode", "did you mean \"b_mode\"?"},
          {Level::Note, "./ini/12.ini", "will be used"}}},
        {"appSetting not an object", R"({"appSetting": "5"})", {{"ini/12.ini", kIni}},
         {{Level::Warning, "appSetting", "is a string, not an object"}, {Level::Note, "./ini/12.ini", "will be used"}}},
        {"mode 2 selects nothing", R"({"appSetting": {"b_mode": "2"}})", {},
         {{Level::Warning, "appSetting.b_mode", "mode 2 selects nothing"}}},
        {"trailing letters read like atoi", R"({"appSetting": {"b_mode": " 3x"}, "thresholdSetting": {}})", {},
         {{Level::Note, "appSetting.b_mode", "\" 3x\" reads as 3"}}},
        {"a boolean reads as 0", R"({"appSetting": {"b_mode": true}})", {},
         {{Level::Note, "appSetting.b_mode", "\"true\" reads as 0"},
          {Level::Warning, "appSetting.b_mode", "mode 0 selects nothing"}}},
        {"out of range clamps", R"({"appSetting": {"b_mode": 99999999999}})", {},
         {{Level::Note, "appSetting.b_mode", "reads as 2147483647"},
          {Level::Warning, "appSetting.b_mode", "mode 2147483647 selects nothing"}}},
        {"an array cannot be read", R"({"appSetting": {"b_mode": [1]}, "thresholdSetting": {}})",
         {{"ini/12.ini", kIni}}, {{Level::Warning, "appSetting.b_mode", "InitSetting will fail"}}},
        {"thresholdSetting unread in mode 1", R"({"thresholdSetting": {}})", {{"ini/12.ini", kIni}},
         {{Level::Note, "./ini/12.ini", "will be used"},
          {Level::Warning, "thresholdSetting", "not read in mode 1"}}},
        {"mode 3 entry with a misspelt key", R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"T": {"Id": "x"}}})",
         {}, {{Level::Warning, "thresholdSetting.T.Id", "did you mean \"ID\"?"}}},
    };
    for (const AuditCase& c : cases) {
        Check(c);
    }
}

// The first existing candidate wins, whether or not it is usable. Everything in ./ini comes before
// ./ini/rarovu; within a folder the data id comes before the device type, and 12.yaml before
// 12.ini. So an unreadable 12.yaml or a folder named 12.ini still hides a good file behind it,
// which is then reported as present but not used. In the last row 13.ini has another id and
// rizodar7.ini lies outside ini, so neither is a candidate.
TEST(SettingsAudit, SignalIdFileSearch)
{
    const std::string mode1 = R"({"appSetting": {"b_mode": 1}})";
    const AuditCase cases[] = {
        {"data id before device type", mode1, {{"ini/12.ini", kIni}, {"ini/rizodar7.ini", kIni}},
         {{Level::Note, "./ini/12.ini", "will be used"},
          {Level::Note, "./ini/rizodar7.ini", "present but not used: ./ini/12.ini comes first"}}},
        {"directory before base", mode1, {{"ini/rizodar7.ini", kIni}, {"ini/rarovu/12.ini", kIni}},
         {{Level::Note, "./ini/rizodar7.ini", "will be used"},
          {Level::Note, "./ini/rarovu/12.ini", "present but not used"}}},
        {"the subdirectory by device type", mode1, {{"ini/rarovu/rizodar7.ini", kIni}},
         {{Level::Note, "./ini/rarovu/rizodar7.ini", "will be used: 2 AI and 1 ALARM"}}},
        {"yaml first and not read", mode1, {{"ini/12.yaml", "AI: {}\n"}, {"ini/12.ini", kIni}},
         {{Level::Warning, "./ini/12.yaml", "a .yaml signal file is not read"},
          {Level::Note, "./ini/12.ini", "present but not used"}}},
        {"no ALARM section", mode1, {{"ini/12.ini", "[AI]\nTemp1=T01\n"}},
         {{Level::Warning, "./ini/12.ini", "has no [ALARM] section"}}},
        {"empty AI section", mode1, {{"ini/12.ini", "[AI]\n[ALARM]\nDoor=D01\n"}},
         {{Level::Warning, "./ini/12.ini", "has no [AI] section"}}},
        {"broken syntax", mode1, {{"ini/12.ini", "[AI\nTemp1=T01\n"}},
         {{Level::Warning, "./ini/12.ini", "cannot be read as an INI file"}}},
        {"a folder by the name is still chosen", mode1, {{"ini/12.ini/", ""}, {"ini/rizodar7.ini", kIni}},
         {{Level::Warning, "./ini/12.ini", "cannot be read"}, {Level::Note, "./ini/rizodar7.ini", "present but not used"}}},
        {"nothing found", mode1, {{"ini/13.ini", kIni}, {"rizodar7.ini", kIni}},
         {{Level::Warning, "signal-ID file", "./ini/12.yaml ... ./ini/rarovu/rizodar7.ini"}}},
    };
    for (const AuditCase& c : cases) {
        Check(c);
    }
}

// Shows how far each defect reaches. A missing or empty ID or SignalName drops the entry, a
// missing or empty member of a triple drops only that threshold, and the closing "no entry yields
// a threshold" appears once nothing is left. In the Up2 row the Up triple still loads, so that
// closing warning is absent. A number text that is not clean drops nothing: "abc" counts as 0 and
// "2.7" as level 2.
TEST(SettingsAudit, ThresholdEntriesThatAreSkipped)
{
    // A std::string is needed because two character arrays cannot be joined with +; with `up` in
    // the expression the literals on either side can be.
    const std::string up = kUpTriple;
    const AuditCase cases[] = {
        {"complete entry", Mode5(R"("a": {"ID": "T", "SignalName": "T1", )" + up + "}"), {}, {}},
        {"no thresholdSetting", R"({"appSetting": {"b_mode": 5}})", {},
         {{Level::Warning, "thresholdSetting", "missing: mode 5 evaluates no thresholds"}}},
        {"an array of entries", R"({"appSetting": {"b_mode": 5}, "thresholdSetting": [{"ID": "T"}]})", {},
         {{Level::Warning, "thresholdSetting", "is an array, not an object"}}},
        {"entry without ID", Mode5(R"("a": {"SignalName": "T1", )" + up + "}"), {},
         {{Level::Warning, "thresholdSetting.a", "skipped: it has no ID"},
          {Level::Warning, "thresholdSetting", "no entry yields a threshold"}}},
        {"empty SignalName", Mode5(R"("a": {"ID": "T", "SignalName": "", )" + up + "}"), {},
         {{Level::Warning, "thresholdSetting.a.SignalName", "is empty: the entry is skipped"},
          {Level::Warning, "thresholdSetting", "no entry yields a threshold"}}},
        {"entry not an object", Mode5(R"("a": 5, "b": {"ID": "T", "SignalName": "T1", )" + up + "}"), {},
         {{Level::Warning, "thresholdSetting.a", "is a number, not an object: skipped"}}},
        {"misspelt recovery key",
         Mode5(R"("a": {"ID": "T", "SignalName": "T1", "UpValue": 40, "UpRecoverValue": 38, "UpAlarmLevel": 2})"),
         {},
         {{Level::Warning, "thresholdSetting.a.UpRecoverValue", "did you mean \"UpReconverValue\"?"},
          {Level::Warning, "thresholdSetting.a.UpReconverValue", "missing: the Up threshold is skipped"},
          {Level::Warning, "thresholdSetting", "no entry yields a threshold"}}},
        {"empty member of a triple, others still load",
         Mode5(R"("a": {"ID": "T", "SignalName": "T1", )" + up +
               R"(, "Up2Value": 50, "Up2ReconverValue": "", "Up2AlarmLevel": 3})"),
         {}, {{Level::Warning, "thresholdSetting.a.Up2ReconverValue", "is empty: the Up2 threshold is skipped"}}},
        {"texts that read like atof and atoi",
         Mode5(R"("a": {"ID": "T", "SignalName": "T1", "LowValue": "abc", "LowReconverValue": 7, "LowAlarmLevel": "2.7"})"),
         {},
         {{Level::Note, "thresholdSetting.a.LowValue", "\"abc\" reads as 0"},
          {Level::Note, "thresholdSetting.a.LowAlarmLevel", "\"2.7\" reads as 2"}}},
        {"same signal twice, the later name wins",
         Mode5(R"("a": {"ID": "T", "SignalName": "T1", )" + up + R"(}, "b": {"ID": "U", "SignalName": "T1", )" + up +
               "}"),
         {},
         {{Level::Warning, "thresholdSetting.b", "replaces the Up threshold of thresholdSetting.a for signal \"T1\""}}},
        {"an ID without text ends InitSetting",
         Mode5(R"("a": {"ID": {"x": 1}, "SignalName": "T1", )" + up + R"(}, "b": {"SignalName": "T2"})"), {},
         {{Level::Warning, "thresholdSetting.a.ID", "is an object, which has no text: InitSetting will fail"}}},
    };
    // The row with an object as ID expects nothing about entry "b", although "b" has no ID: the
    // audit ends at "a", where InitSetting would fail. In the row before it, "b" comes after "a"
    // by name, so its Up threshold is the one that remains for signal "T1".
    for (const AuditCase& c : cases) {
        Check(c);
    }
}

TEST(SettingsAudit, AddressesThePluginRefuses)
{
    const AuditCase cases[] = {
        {"dotted address", kMode3Quiet, {}, {}, "127.0.0.1"},
        {"empty means not configured", kMode3Quiet, {}, {{Level::Warning, "ip", "not configured"}}, ""},
        {"host name", kMode3Quiet, {}, {{Level::Warning, "ip", "\"localhost\" is not an IPv4 address"}}, "localhost"},
        {"broadcast", kMode3Quiet, {}, {{Level::Warning, "ip", "is not an IPv4 address"}}, "255.255.255.255"},
        {"number that is the broadcast", kMode3Quiet, {}, {{Level::Warning, "ip", "is not"}}, "4294967295"},
        {"trailing letters", kMode3Quiet, {}, {{Level::Warning, "ip", "is not"}}, "127.0.0.1x"},
        {"leading blank", kMode3Quiet, {}, {{Level::Warning, "ip", "is not"}}, " 127.0.0.1"},
        {"short form", kMode3Quiet, {}, {{Level::Note, "ip", "\"127.1\" reads as 127.0.0.1"}}, "127.1"},
        {"trailing blank", kMode3Quiet, {}, {{Level::Note, "ip", "reads as 127.0.0.1"}}, "127.0.0.1 "},
        {"hexadecimal parts", kMode3Quiet, {}, {{Level::Note, "ip", "reads as 127.0.0.1"}}, "0x7f.1"},
    };
    for (const AuditCase& c : cases) {
        Check(c);
    }
}

// Check uses FormatFinding only for its failure output, so the exact layout, with two blanks on
// each side of the level, is pinned here.
TEST(SettingsAudit, FindingNamesDeviceLevelAndKey)
{
    const SettingsFinding finding{Level::Warning, 12, "appSettings", "unknown key"};
    EXPECT_EQ(FormatFinding(finding), "device 12  warning  appSettings: unknown key");
}

// Inserting, removing or replacing one byte costs 1. "UpRecoverValue" needs one inserted "n";
// "kitten" becomes "sitting" by k to s, e to i and an added g, so 3. Against an empty text the
// distance is the length of the other, tested in both directions.
TEST(SettingsAudit, EditDistanceCountsSingleByteEdits)
{
    const struct {
        const char* a;
        const char* b;
        std::size_t distance;
    } cases[] = {
        {"appSettings", "appSetting", 1}, {"UpRecoverValue", "UpReconverValue", 1}, {"", "ID", 2},
        {"b_mode", "b_mode", 0},          {"kitten", "sitting", 3},                 {"ID", "", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace devhost
