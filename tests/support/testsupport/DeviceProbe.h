#pragma once
#include <future>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "device/rizodar7.h"

namespace testsupport {

// Whether some thread holds the mutex, asked from a thread of its own so the caller may be the owner.
inline bool HeldByAnyThread(std::mutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               if (mutex.try_lock()) {
                   mutex.unlock();
                   return false;
               }
               return true;
           }).get();
}

// rizodar7 with its protected state opened up for white-box tests.
class Rizodar7Probe : public rizodar7 {
public:
    using rizodar7::aiSignalIdMap_;
    using rizodar7::alarmSignalIdMap_;
    using rizodar7::b_mode_;
    using rizodar7::controlResult_;
    using rizodar7::data_;
    using rizodar7::dataMutex_;
    using rizodar7::jsonData_;
    using rizodar7::lastRoundStamp_;
    using rizodar7::low2ThresholdMap_;
    using rizodar7::lowThresholdMap_;
    using rizodar7::mobileSignalIdMap_;
    using rizodar7::mobileSignalNameMap_;
    using rizodar7::modbusCtx_;
    using rizodar7::up2ThresholdMap_;
    using rizodar7::upThresholdMap_;

    // Pretends the last round ran `seconds` ago, on the local clock and on the round clock.
    void ageLastRound(long seconds)
    {
        lastDataTime_ = boost::posix_time::second_clock::local_time() - boost::posix_time::seconds(seconds);
        lastRoundStamp_ = sdk::RoundClockStamp() - static_cast<sdk::RoundStamp>(seconds) * 1'000'000'000;
    }
};

// A device class whose GenJsonData publishes values the test sets, as a device class that decodes
// its record would; counts the hook's calls and whether the device mutex was free when it ran.
class ValuesDevice : public Rizodar7Probe {
public:
    Json::Value values;
    int genJsonDataCalls = 0;
    bool mutexFreeDuringGenJsonData = true;

    void GenJsonData() override
    {
        ++genJsonDataCalls;
        if (HeldByAnyThread(dataMutex_)) {
            mutexFreeDuringGenJsonData = false;
        }
        jsonData_ = values;
    }
};

}  // namespace testsupport
