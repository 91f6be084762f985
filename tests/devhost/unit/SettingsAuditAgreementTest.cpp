/*
 * Feeds the same settings and files to AuditDeviceSettings and to a Rizodar7Probe's InitSetting,
 * then checks that the findings match what the device did. The audit runs first and its findings
 * are kept; the device then runs in the same working directory, and its members, its printed lines
 * and whether it threw are the facts to compare with. The link between the two sides is the
 * wording of the findings, which is searched for fixed phrases, so rewording a message in the
 * audit can fail these cases although the behaviour still agrees.
 */
#include "check/SettingsAudit.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "testsupport/JsonText.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"
#include "testkit/TempDir.h"

// The audit predicts what the plugin's own InitSetting does; these cases run both on the same input.
namespace {

using testsupport::ParseJson;

// One input for both sides: `settings` is JSON text, and `files` maps a path relative to the
// working directory to the content written there. No expected result is stored, because the
// device's own behaviour is the expectation.
struct AgreementCase {
    const char* name;
    const char* settings;
    std::map<std::string, std::string> files;
};

const char kIni[] = "[AI]\nTemp1=T01-001-01,Cabinet\n[ALARM]\nDoor=D01-001-01\n";

// The cases cover file choice, misspelt keys and texts that are odd as numbers. For example
// "4294967301" is 2^32 + 5, so a reader that kept only the low 32 bits would get mode 5, while one
// that clamps gets 2147483647; the audit has to name whichever value the device really ends up
// with.
const AgreementCase kCases[] = {
    {"mode 1 by default", "{}", {{"ini/12.ini", kIni}}},
    {"mode 1, nothing found", R"({"appSetting": {"b_mode": 1}})", {{"ini/13.ini", kIni}}},
    {"mode 1, data id before device type", "{}", {{"ini/rizodar7.ini", kIni}, {"ini/12.ini", kIni}}},
    {"mode 1, directory before name", "{}", {{"ini/rizodar7.ini", kIni}, {"ini/rarovu/12.ini", kIni}}},
    {"mode 1, device type in the subdirectory", "{}", {{"ini/rarovu/rizodar7.ini", kIni}}},
    {"mode 1, yaml first", "{}", {{"ini/12.yaml", "x"}, {"ini/12.ini", kIni}}},
    {"mode 1, no ALARM", "{}", {{"ini/12.ini", "[AI]\nA=1\n"}}},
    {"mode 1, broken file", "{}", {{"ini/12.ini", "[AI\n"}}},
    {"misspelt appSetting", R"({"appSettings": {"b_mode": 5}})", {{"ini/12.ini", kIni}}},
    {"mode 2", R"({"appSetting": {"b_mode": "2"}})", {}},
    {"mode from a boolean", R"({"appSetting": {"b_mode": true}})", {}},
    {"mode from an array", R"({"appSetting": {"b_mode": [5]}})", {}},
    {"mode 3 entry with an array", R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"a": {"ID": [1]}}})", {}},
    {"mode 5 complete", R"({"appSetting": {"b_mode": 5}, "thresholdSetting":
        {"a": {"ID": "T", "SignalName": "S", "UpValue": 40, "UpReconverValue": 38, "UpAlarmLevel": 2}}})", {}},
    {"mode 5 missing recovery", R"({"appSetting": {"b_mode": " 5"}, "thresholdSetting":
        {"a": {"ID": "T", "SignalName": "S", "UpValue": 40, "UpRecoverValue": 38, "UpAlarmLevel": 2}}})", {}},
    {"mode 5 empty ID", R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {"ID": "", "SignalName": "S"}}})", {}},
    {"mode 5 array", R"({"appSetting": {"b_mode": 5}, "thresholdSetting": [{"ID": "T"}]})", {}},
    {"mode 5 level as an object", R"({"appSetting": {"b_mode": 5}, "thresholdSetting":
        {"a": {"ID": "T", "SignalName": "S", "UpValue": 40, "UpReconverValue": 38, "UpAlarmLevel": {}}}})", {}},
    {"mode text with trailing letters", R"({"appSetting": {"b_mode": " 3x"}})", {}},
    {"mode text beyond the int range", R"({"appSetting": {"b_mode": "4294967301"}})", {}},
    {"mode text below the int range", R"({"appSetting": {"b_mode": "-99999999999"}})", {}},
    {"mode 5 numbers read from text", R"({"appSetting": {"b_mode": "5.9"}, "thresholdSetting":
        {"a": {"ID": "T", "SignalName": "S", "UpValue": "40.5abc", "UpReconverValue": " 1e1", "UpAlarmLevel": "2x"},
         "b": {"ID": "U", "SignalName": "S", "Low2Value": "1,5", "Low2ReconverValue": " -7.25",
               "Low2AlarmLevel": "9999999999"}}})", {}},
};

// Matches a piece of the message in any finding, whatever its key or level. Callers compare the
// result with a fact from the device in both directions, so a phrase that appears without cause
// fails just like one that is absent.
bool Says(const std::vector<devhost::SettingsFinding>& findings, const std::string& text)
{
    return std::any_of(findings.begin(), findings.end(),
                       [&](const devhost::SettingsFinding& f) { return f.message.find(text) != std::string::npos; });
}

// What the plugin made of the setting a "reads as" note of the audit names: the mode, or a member of
// the threshold entry of signal "S" (every case here names its mode-5 signal so).
std::optional<double> PluginReading(const testsupport::Rizodar7Probe& device, const std::string& key)
{
    if (key == "appSetting.b_mode") {
        return device.b_mode_;
    }
    // Keeps what follows the last dot: "thresholdSetting.a.UpValue" gives "UpValue". The entry
    // name is dropped, which works because the maps are looked up by signal name and not by entry
    // name.
    const std::string member = key.substr(key.rfind('.') + 1);
    const std::pair<const char*, const sdk::ThresholdMap*> maps[] = {{"Up2", &device.up2ThresholdMap_},
                                                                      {"Up", &device.upThresholdMap_},
                                                                      {"Low2", &device.low2ThresholdMap_},
                                                                      {"Low", &device.lowThresholdMap_}};
    // "Up2Value" also begins with "Up", but there the rest is "2Value", which matches no part, so
    // a wrong prefix falls through to the next round instead of returning a wrong number. A signal
    // that the device did not store in a map is passed over too.
    for (const auto& [prefix, map] : maps) {
        if (member.rfind(prefix, 0) != 0 || map->count("S") == 0) {
            continue;
        }
        const sdk::ThresholdEntry& entry = map->at("S");
        const std::string part = member.substr(std::string(prefix).size());
        if (part == "Value") {
            return entry.threshold;
        }
        if (part == "ReconverValue") {
            return entry.recoverValue;
        }
        if (part == "AlarmLevel") {
            return entry.alarmLevel;
        }
    }
    // Reached when the key names no known member or the device stored no such threshold; the
    // caller treats that as a failure, since the audit then spoke of a number the device never
    // took.
    return std::nullopt;
}

class SettingsAuditAgreement : public testsupport::HostFixture {};

TEST_F(SettingsAuditAgreement, PredictsWhatInitSettingDoes)
{
    int numbersCompared = 0;
    // The ASSERT checks in this loop leave the whole test at the first failure, so later cases do
    // not run; the EXPECT checks let the loop go on.
    for (const AgreementCase& c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir workdir;  // also the current directory, where the plugin looks
        for (const auto& [path, content] : c.files) {
            workdir.write(path, content);
        }
        devhost::AuditedDevice audited;
        audited.dataId = 12;
        audited.address = "127.0.0.1";
        audited.settings = ParseJson(c.settings);
        audited.workdir = workdir.path().string();
        const std::vector<devhost::SettingsFinding> findings = devhost::AuditDeviceSettings(audited);

        testsupport::Rizodar7Probe device;
        // Has to equal audited.dataId, because file names such as ini/12.ini are built from the
        // id; with different ids the two sides would search for different files.
        device.dataId_ = 12;
        bool threw = false;
        std::vector<std::string> lines;
        {
            testsupport::StdoutCapture capture;
            try {
                device.InitSetting(audited.settings);
            } catch (...) {
                threw = true;
            }
            lines = capture.lines();
        }
        ASSERT_EQ(Says(findings, "InitSetting will fail"), threw);
        // After a throw the device may be only partly set up, so none of its members are compared.
        if (threw) {
            continue;
        }
        // Each number the audit says a text reads as is the one the plugin took from it.
        for (const devhost::SettingsFinding& f : findings) {
            const std::string readsAs = " reads as ";
            const std::size_t at = f.message.find(readsAs);
            if (f.key == "ip" || at == std::string::npos) {
                continue;
            }
            // std::stod reads the number at the start of the remaining text and ignores what comes
            // after it, so the message may continue behind the value.
            const double predicted = std::stod(f.message.substr(at + readsAs.size()));
            const std::optional<double> taken = PluginReading(device, f.key);
            ASSERT_TRUE(taken) << f.key;
            // Both sides are narrowed to float, so differences too small for a float do not count.
            // For large values that is coarse: 2147483647 and 2147483648 become the same float.
            EXPECT_EQ(static_cast<float>(predicted), static_cast<float>(*taken)) << f.key << ": " << f.message;
            ++numbersCompared;
        }
        const int mode = device.b_mode_;
        EXPECT_EQ(Says(findings, "selects nothing"), mode != 1 && mode != 3 && mode != 5) << "mode " << mode;
        if (mode == 5) {
            const bool empty = device.upThresholdMap_.empty() && device.up2ThresholdMap_.empty() &&
                               device.lowThresholdMap_.empty() && device.low2ThresholdMap_.empty();
            // Two phrases stand for the same outcome: one for entries of which none is usable, one
            // for settings that give mode 5 nothing to evaluate. Either must appear exactly when
            // all four maps are empty.
            EXPECT_EQ(Says(findings, "no entry yields a threshold") || Says(findings, "evaluates no thresholds"), empty);
        }
        if (mode == 1) {
            const std::string label = "parse ini/yaml filename:";
            // rfind with position 0 tests for a prefix, so the label must open the line. What
            // follows it is the chosen path, or nothing if no file was found.
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.rfind(label, 0) == 0; });
            ASSERT_NE(line, lines.end());
            const std::string used = line->substr(label.size());
            // Stays empty if no finding says "will be used", which then equals the empty path the
            // device prints when it finds nothing. The comparison is on the exact text, including
            // a leading "./".
            std::string predicted;
            for (const devhost::SettingsFinding& f : findings) {
                if (f.message.find("will be used") != std::string::npos) {
                    predicted = f.key;
                }
            }
            EXPECT_EQ(predicted, used);
            EXPECT_EQ(Says(findings, "none found"), used.empty());
        }
    }
    // Guards against a test that passes without comparing anything, for instance after the "reads
    // as" wording changes and the search above no longer finds a note.
    EXPECT_GE(numbersCompared, 12) << "the cases with number texts gave fewer \"reads as\" notes than they hold";
}

}  // namespace
