#pragma once
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

// One device as the plugin will see it: what the host fills in before InitSetting, and the settings.
struct AuditedDevice {
    unsigned int dataId = 0;
    std::string address;  // the configured "ip" text
    Json::Value settings{Json::objectValue};
    std::string workdir;                  // the run's working directory, under which ini/ is searched
    std::string deviceType = "rizodar7";  // the plugin's device type, the second name of signal-ID files
};

// Something the plugin will do with a device's settings that its user should know before a run.
struct SettingsFinding {
    enum class Level {
        Note,     // how a setting will be used, such as which signal-ID file is read
        Warning,  // a setting that will be ignored, refused or will make InitSetting fail
    };
    Level level = Level::Warning;
    unsigned int dataId = 0;
    std::string key;  // where: "ip", "appSetting.b_mode", "thresholdSetting.T1.UpValue", "ini/12.ini"
    std::string message;
};

// Reads the settings the way the plugin's InitSetting and poll will, without running either, and
// returns the findings in the order the plugin would meet them.
std::vector<SettingsFinding> AuditDeviceSettings(const AuditedDevice& device);

// "device 12  warning  appSettings: unknown key, not read by the plugin; did you mean appSetting?"
std::string FormatFinding(const SettingsFinding& finding);

// The edit distance between two texts (insertions, deletions and substitutions of single bytes).
std::size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace devhost
