#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <iostream>
#include <mutex>

#include "sdk/detail/SettingsNumber.h"


namespace sdk {

// Stamps the data id, takes the operating mode, runs that mode's loader, then the host's own step.
template <typename Record, typename Base, int SendId>
int UniDataDevice<Record, Base, SendId>::InitSetting(const Json::Value& settings)
{
    // The host may hand over a cached record, and so run a round, at any time: the record, the mode
    // and the maps that a round reads change under the round lock. The host's own step runs after
    // the lock is let go, so nothing the host does there can wait on a round that waits on it.
    std::unique_lock<std::recursive_mutex> round(roundMutex_);
    data_.dataId = this->DataId();

    const Json::Value& appSetting = settings["appSetting"];
    if (appSetting.isObject()) {
        const Json::Value& mode = appSetting["b_mode"];
        if (!mode.isNull()) {
            // Taken as text first, so 3, "3" and 3.0 all select mode 3.
            b_mode_ = detail::SettingsInt(mode.asString());
            const unsigned int dataId = data_.dataId;
            std::cout << "InitSetting " << dataId << " b_mode_:" << b_mode_ << std::endl;
        }
    }

    switch (b_mode_) {
    case 1:
        LoadSignalIdFile();
        break;
    case 3:
        LoadIdentifierTables(settings);
        break;
    case 5:
        LoadThresholdMaps(settings);
        break;
    default:
        break;
    }
    round.unlock();
    return this->SMDVDevice::InitSetting(settings);
}

}  // namespace sdk
