#include "check/SettingsAudit.h"

#include <algorithm>
#include <exception>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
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

struct AgreementCase {
    const char* name;
    const char* settings;
    std::map<std::string, std::string> files;
};

const char kIni[] = "[AI]\nTemp1=T01-001-01,Cabinet\n[ALARM]\nDoor=D01-001-01\n";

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
};

bool Says(const std::vector<devhost::SettingsFinding>& findings, const std::string& text)
{
    return std::any_of(findings.begin(), findings.end(),
                       [&](const devhost::SettingsFinding& f) { return f.message.find(text) != std::string::npos; });
}

class SettingsAuditAgreement : public testsupport::HostFixture {};

TEST_F(SettingsAuditAgreement, PredictsWhatInitSettingDoes)
{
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
        if (threw) {
            continue;
        }
        const int mode = device.b_mode_;
        EXPECT_EQ(Says(findings, "selects nothing"), mode != 1 && mode != 3 && mode != 5) << "mode " << mode;
        if (mode == 5) {
            const bool empty = device.upThresholdMap_.empty() && device.up2ThresholdMap_.empty() &&
                               device.lowThresholdMap_.empty() && device.low2ThresholdMap_.empty();
            EXPECT_EQ(Says(findings, "no entry yields a threshold") || Says(findings, "evaluates no thresholds"), empty);
        }
        if (mode == 1) {
            const std::string label = "parse ini/yaml filename:";
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.rfind(label, 0) == 0; });
            ASSERT_NE(line, lines.end());
            const std::string used = line->substr(label.size());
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
}

}  // namespace
