#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <string>

#include <boost/lexical_cast.hpp>


namespace sdk {
namespace detail {

// Number text of a reported value: nine significant digits, so 12.3f reads 12.3000002.
inline std::string NumberText(float value)
{
    return boost::lexical_cast<std::string>(value);
}

// One hysteresis step: at most one transition per round; NaN compares false and so never moves it.
inline bool NextAlarmState(const ThresholdEntry& entry, float value, bool upperLimit)
{
    if (!entry.alarmActive) {
        return upperLimit ? value >= entry.threshold : value <= entry.threshold;
    }
    const bool recovered = upperLimit ? value <= entry.recoverValue : value >= entry.recoverValue;
    return !recovered;
}

}  // namespace detail

template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::CheckSignalThresholdMap(ThresholdMap& map, bool upperLimit)
{
    const Json::Value& values = jsonData_;
    for (auto& [signalName, entry] : map) {
        if (!values.isMember(signalName) || !values[signalName].isNumeric()) {
            continue;
        }
        const float value = values[signalName].asFloat();
        entry.alarmActive = detail::NextAlarmState(entry, value, upperLimit);

        const std::string valueText = detail::NumberText(value);
        std::string message;
        if (entry.alarmActive) {
            message = "当前值" + valueText + (upperLimit ? "高于阈值:" : "低于阈值:") + detail::NumberText(entry.threshold);
        }
        this->CheckThresholdBool(entry.alarmLevel, signalName, entry.alarmId, valueText, message, entry.alarmActive, 1);
    }
}

}  // namespace sdk
