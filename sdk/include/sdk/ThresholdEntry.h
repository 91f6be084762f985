#pragma once
#include <map>
#include <string>

namespace sdk {

// One signal's limit with its recovery limit and the alarm state kept between rounds.
struct ThresholdEntry {
    std::string alarmId;
    float threshold = 0.0f;
    float recoverValue = 0.0f;
    bool alarmActive = false;
    int alarmLevel = 0;
};

// Threshold maps are keyed by signal name, in byte-wise order.
using ThresholdMap = std::map<std::string, ThresholdEntry>;

}  // namespace sdk
