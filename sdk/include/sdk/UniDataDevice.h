#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <json/value.h>

#include "host/HostFramework.h"
#include "sdk/RoundClock.h"
#include "sdk/ThresholdEntry.h"

namespace sdk {

// The logic shared by data devices of this family: the record, the operating mode, the signal and
// threshold tables, round completion and the settings entry.
//   Record  the device's fixed data record (trivially copyable, with a 7-byte `devTime`)
//   Base    the host base class (SMDSocketDevice)
//   SendId  identifier under which each round publishes the record
template <typename Record, typename Base, int SendId>
class UniDataDevice : public Base {
public:
    using ThresholdEntry = sdk::ThresholdEntry;
    using ThresholdMap = sdk::ThresholdMap;
    using SignalIdMap = std::map<std::string, std::pair<std::string, std::string>>;

    UniDataDevice();
    ~UniDataDevice() override = default;

    int LoadFromCache(const unsigned char* data, int length) override;
    using Base::LoadFromCache;
    void RoundDone() override;
    int InitSetting(const Json::Value& settings) override;

    // Round hooks for device classes: extra checks, and filling jsonData_ from the record.
    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    // Analog-output report of one value: true when it was reported to the host.
    bool CheckAOReport(const std::string& fallbackId, const std::string& signalId, float value);
    // Evaluates one threshold map against jsonData_ and reports every evaluated entry.
    void CheckSignalThresholdMap(ThresholdMap& map, bool upperLimit);

protected:
    void RunModeChecks();
    void LoadSignalIdFile();
    void LoadIdentifierTables(const Json::Value& settings);
    void LoadThresholdMaps(const Json::Value& settings);
    static void loadThresholdEntry(const Json::Value& entry, const std::string& signalName,
                                   const std::string& idText, const char* limitKey, const char* recoverKey,
                                   const char* levelKey, const char* suffix, ThresholdMap& map);

    Record data_;
    int b_mode_ = 1;
    std::map<std::string, std::string> mobileSignalIdMap_;
    std::map<std::string, std::string> mobileSignalNameMap_;
    std::map<std::string, std::string> alarmSignalIdMap_;
    ThresholdMap upThresholdMap_;
    ThresholdMap up2ThresholdMap_;
    ThresholdMap lowThresholdMap_;
    ThresholdMap low2ThresholdMap_;
    std::mutex dataMutex_;
    Json::Value jsonData_;
    SignalIdMap aiSignalIdMap_;
    // Serialises everything that writes the record and runs a round: a cached record handed over on
    // one thread while a poll fills the record on another would otherwise publish a torn record.
    // Recursive, so a host that loads a record from inside a round's host call does not deadlock.
    std::recursive_mutex roundMutex_;
    // Round-clock stamp of the last round, for ages that no step of the local clock can move.
    // Atomic: value queries read it on their own thread while a round writes it.
    std::atomic<RoundStamp> lastRoundStamp_{kNoRoundStamp};
};

}  // namespace sdk

#include "sdk/detail/Construction.h"
#include "sdk/detail/RoundCompletion.h"
#include "sdk/detail/ModeChecks.h"
#include "sdk/detail/ThresholdMapCheck.h"
#include "sdk/detail/AOReport.h"
#include "sdk/detail/SettingsEntry.h"
#include "sdk/detail/SignalIdFile.h"
#include "sdk/detail/ThresholdSettings.h"
