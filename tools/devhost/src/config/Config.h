#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/Error.h"

namespace devhost {

// One device the host runs: its identity and address, and the settings handed to InitSetting.
struct DeviceConfig {
    unsigned int dataId = 0;
    std::string ip;
    std::uint16_t port = 0;
    int socketId = -1;
    Json::Value settings{Json::objectValue};
    std::string captured;  // "10.1.2.3:502": the device of a packet capture that run --expect compares it with
};

// The longest period between polls; longer ones are surely typing mistakes. The shortest is what the
// scheduler can tell from no period at all, with room to spare.
inline constexpr double kMaxPeriodSeconds = 86400;
inline constexpr double kMinPeriodSeconds = 0.001;

// A control request sent unattended, `atSeconds` after the devices started.
struct ScheduledControl {
    double atSeconds = 0.0;
    unsigned int device = 0;
    int code = 0;
    std::string text;
};

// A run as the config file describes it. Empty paths mean "use the default".
struct RunConfig {
    std::string plugin;  // absolute, or empty for the built plugin
    double periodSeconds = 1.0;
    std::string workdir;  // absolute, or empty for the current directory
    std::vector<DeviceConfig> devices;
    std::vector<ScheduledControl> controls;
};

// A config that cannot be used; the message names the file, the field and what was expected.
class ConfigError : public tools::Error {
public:
    explicit ConfigError(const std::string& message) : tools::Error(tools::kExitUsage, message) {}
};

// Reads and checks a config file. Relative paths in it are taken relative to the file's directory.
RunConfig LoadConfigFile(const std::string& path);

// Checks an already parsed config; `source` names it in messages, `baseDir` anchors relative paths.
RunConfig ParseConfig(const Json::Value& root, const std::string& source, const std::string& baseDir);

}  // namespace devhost
