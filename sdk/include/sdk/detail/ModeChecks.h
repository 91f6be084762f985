#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <mutex>
#include <string>


namespace sdk {
namespace detail {

// The id under which a measured value is checked: the signal id with its fourth character set to
// '6' and its ninth to '1'. Shorter ids keep what they have; nothing outside the text is touched.
inline std::string DerivedId(const std::string& signalId)
{
    std::string derived = signalId;
    if (derived.size() > 3) {
        derived[3] = '6';
    }
    if (derived.size() > 8) {
        derived[8] = '1';
    }
    return derived;
}

}  // namespace detail

// The threshold work of the operating mode: the AI walk in mode 1, the four threshold maps in mode 5.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::RunModeChecks()
{
    if (b_mode_ == 1) {
        GenJsonData();
        std::lock_guard<std::mutex> lock(dataMutex_);
        for (const auto& [key, signal] : aiSignalIdMap_) {
            const std::string derivedId = detail::DerivedId(signal.first);
            // The non-const lookup adds a null member for a key without a value.
            const Json::Value& member = jsonData_[key];
            if (member == Json::Value::nullSingleton()) {
                continue;
            }
            const float value = member.asFloat();
            this->CheckThreshold(derivedId, signal.second, value, 1);
            CheckAOReport(derivedId, signal.first, value);
        }
    } else if (b_mode_ == 5) {
        GenJsonData();
        std::lock_guard<std::mutex> lock(dataMutex_);
        CheckSignalThresholdMap(upThresholdMap_, true);
        CheckSignalThresholdMap(up2ThresholdMap_, true);
        CheckSignalThresholdMap(lowThresholdMap_, false);
        CheckSignalThresholdMap(low2ThresholdMap_, false);
    }
}

}  // namespace sdk
