#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <json/value.h>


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

// The name of the member an object iterator points at, embedded zero bytes included.
inline std::string_view MemberName(const Json::Value::const_iterator& member)
{
    const char* end = nullptr;
    const char* begin = member.memberName(&end);
    return {begin, static_cast<std::size_t>(end - begin)};
}

// Calls onValue(entry, value) for each entry of `signals`, in key order, whose member in `values` is
// not null; a key without a member gets a null one, as a keyed look-up would add. Map keys and object
// members are both ordered byte-wise, so one walk over both finds every member without a look-up.
template <typename SignalMap, typename OnValue>
void ForEachSignalValue(Json::Value& values, const SignalMap& signals, OnValue onValue)
{
    if (signals.empty()) {
        return;
    }
    if (!values.isObject()) {
        // The keyed look-up's conversion: null becomes an object, any other type raises jsoncpp's error.
        values[signals.begin()->first];
    }
    const Json::Value& members = values;
    auto member = members.begin();
    const auto end = members.end();
    for (const auto& entry : signals) {
        int order = 1;  // of the current member's name against the key
        while (member != end && (order = MemberName(member).compare(entry.first)) < 0) {
            ++member;
        }
        if (member == end || order != 0) {
            // Inserting keeps the walk's iterators valid; the new member sorts before `member`.
            values[entry.first];
            continue;
        }
        if (*member != Json::Value::nullSingleton()) {
            onValue(entry, *member);
        }
    }
}

}  // namespace detail

// The threshold work of the operating mode: the AI walk in mode 1, the four threshold maps in mode 5.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::RunModeChecks()
{
    if (b_mode_ == 1) {
        GenJsonData();
        std::lock_guard<std::mutex> lock(dataMutex_);
        detail::ForEachSignalValue(jsonData_, aiSignalIdMap_, [this](const auto& entry, const Json::Value& member) {
            const auto& [signalId, signalName] = entry.second;
            const float value = member.asFloat();
            const std::string derivedId = detail::DerivedId(signalId);
            this->CheckThreshold(derivedId, signalName, value, 1);
            CheckAOReport(derivedId, signalId, value);
        });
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
