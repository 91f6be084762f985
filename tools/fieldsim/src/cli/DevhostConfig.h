#pragma once
// --write-config: a devhost config that polls the devices a replay serves, so that the recorded run
// can be made again with the plugin (devhost run --config FILE --expect RECORDING).

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

struct PolledDevice {
    uint32_t dataId = 0;
    std::string address;  // where the replay serves it
    uint16_t port = 0;
    std::string captured;  // the capture's ADDRESS:PORT of the device, empty for a journal's
};

// The config's text: the devices in order, settings empty for the user to fill in.
std::string DevhostConfigText(const std::vector<PolledDevice>& devices, double periodSeconds);

// The pace of the recorded polls: the median gap between a device's consecutive polls, over all
// devices; 1 s without two polls of one device.
double RecordedPeriodSeconds(const std::vector<std::vector<int64_t>>& pollTimesMs);

// Throws std::invalid_argument when FILE is the same file as an input or cannot be a file.
void CheckConfigOutput(const std::string& output, const std::vector<std::string>& inputs);

// Writes the text; throws std::runtime_error naming the file when it cannot be written.
void WriteConfigFile(const std::string& output, const std::string& text);

}  // namespace fieldsim
