#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <ctime>
#include <string>
#include <utility>


namespace sdk {
namespace detail {

// Whether a value moved far enough from the last report, or the report period ran out.
inline bool AOReportDue(const SMDVDevice::BAOSetting& s, float value, std::time_t now)
{
    const float last = s.lastReportValue;
    bool due = false;
    if (s.deltaEnabled) {
        if (value > last + s.delta) {
            due = true;
        } else if (value < last - s.delta) {
            due = true;
        }
    }
    if (s.percentEnabled) {
        float upper = (last * (s.percent + 100.0f)) / 100.0f;
        float lower = (last * (100.0f - s.percent)) / 100.0f;
        // A negative last value turns the scaled bounds around; keep upper above lower.
        if (last < 0.0f) {
            std::swap(upper, lower);
        }
        if (value > upper) {
            due = true;
        } else if (value < lower) {
            due = true;
        }
    }
    if (s.periodEnabled) {
        // Whole seconds compared exactly: a float would only resolve present-day times to 128 s.
        // The period itself stays a float product, so 0.35 minutes is exactly 21 seconds.
        const double period = static_cast<double>(s.periodMinutes * 60.0f);
        const double dueAt = static_cast<double>(s.lastReportTime) + period;
        if (static_cast<double>(now) > dueAt) {
            due = true;
        }
    }
    return due;
}

}  // namespace detail

template <typename Record, typename Base, int SendId>
bool UniDataDevice<Record, Base, SendId>::CheckAOReport(const std::string& fallbackId, const std::string& signalId,
                                                        float value)
{
    auto setting = this->aoSettings_.find(signalId);
    if (setting == this->aoSettings_.end()) {
        const auto fallback = this->aoSettings_.find(fallbackId);
        if (fallback == this->aoSettings_.end()) {
            return false;
        }
        const SMDVDevice::BAOSetting copy = fallback->second;
        setting = this->aoSettings_.emplace(signalId, copy).first;
    }
    SMDVDevice::BAOSetting& s = setting->second;
    if (!detail::AOReportDue(s, value, std::time(nullptr))) {
        return false;
    }
    s.lastReportValue = value;
    s.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
    this->SMDVDevice::CheckAOReport(signalId, value);
    return true;
}

}  // namespace sdk
