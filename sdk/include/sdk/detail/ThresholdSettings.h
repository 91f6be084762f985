/*
 * Turns the "thresholdSetting" object of the settings into the maps that later work reads by key.
 * InitSetting calls one of the two loaders according to b_mode_ and holds roundMutex_ meanwhile.
 * The mode 3 loader adds to its maps or overwrites entries, while the mode 5 loader empties its
 * four maps first and fills them through loadThresholdEntry. RunModeChecks later hands those four
 * maps to CheckSignalThresholdMap, which keeps each entry's alarm state in the map itself.
 */
#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <cstdlib>
#include <iostream>
#include <string>

#include "sdk/detail/SettingsNumber.h"


namespace sdk {

// Mode 3: joins each entry's alarm identifiers into one text and keeps it with the signal's name.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::LoadIdentifierTables(const Json::Value& settings)
{
    std::cout << "here 1" << std::endl;
    const Json::Value& thresholdSetting = settings["thresholdSetting"];
    if (thresholdSetting.isNull()) {
        return;
    }
    std::cout << "here 2" << std::endl;
    // Only an object has named entries; any other value holds none.
    if (!thresholdSetting.isObject()) {
        return;
    }
    for (auto member = thresholdSetting.begin(); member != thresholdSetting.end(); ++member) {
        const std::string key = member.name();
        std::cout << "here " << key << std::endl;
        const Json::Value& entry = *member;
        if (!entry.isObject()) {
            continue;
        }
        // The maps are not cleared here, so an entry without a name leaves any name kept under
        // this key by an earlier load.
        const Json::Value& signalName = entry["SignalName"];
        if (!signalName.isNull()) {
            mobileSignalNameMap_[key] = signalName.asString();
        }
        std::string identifiers;
        // Each part ends in ";" even when it is missing, so a part keeps its position in the text:
        // no NMAlarmID, ID "12" and SignalNumber 7 give ";12;7;".
        for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
            const Json::Value& value = entry[part];
            if (!value.isNull()) {
                identifiers += value.asString();
            } else {
                std::cout << this->DataId() << " " << part << " is missing" << std::endl;
            }
            identifiers += ";";
        }
        std::cout << "mobile:" << key << ":" << identifiers << " level:" << this->signalLevelMap_[key]
                  << " value:" << this->signalValueMap_[key] << std::endl;
        mobileSignalIdMap_[key] = identifiers;
    }
}

// Mode 5: rebuilds the four threshold maps from the entries' limit triples.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::LoadThresholdMaps(const Json::Value& settings)
{
    // Clearing comes before the setting is looked at, so settings without thresholdSetting leave
    // mode 5 with nothing to check. It also drops the alarm states of earlier rounds.
    upThresholdMap_.clear();
    up2ThresholdMap_.clear();
    lowThresholdMap_.clear();
    low2ThresholdMap_.clear();

    const Json::Value& thresholdSetting = settings["thresholdSetting"];
    if (thresholdSetting.isNull() || !thresholdSetting.isObject()) {
        return;
    }
    for (const Json::Value& entry : thresholdSetting) {
        if (!entry.isObject()) {
            continue;
        }
        const Json::Value& id = entry["ID"];
        if (id.isNull()) {
            continue;
        }
        // Numbers are taken as text too, so an ID of 12 and one of "12" build the same alarm ids.
        const std::string idText = id.asString();
        if (idText.empty()) {
            continue;
        }
        const Json::Value& name = entry["SignalName"];
        if (name.isNull()) {
            continue;
        }
        const std::string signalName = name.asString();
        if (signalName.empty()) {
            continue;
        }
        // The four triples are independent: an entry may fill one map and be passed over for the
        // others. The suffix keeps their alarm ids apart, so ID "12" gives "12001" here and
        // "12003" for the low limit.
        loadThresholdEntry(entry, signalName, idText, "UpValue", "UpReconverValue", "UpAlarmLevel", "001",
                           upThresholdMap_);
        loadThresholdEntry(entry, signalName, idText, "Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002",
                           up2ThresholdMap_);
        loadThresholdEntry(entry, signalName, idText, "LowValue", "LowReconverValue", "LowAlarmLevel", "003",
                           lowThresholdMap_);
        loadThresholdEntry(entry, signalName, idText, "Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004",
                           low2ThresholdMap_);
    }
}

// One limit triple into one map; a triple with an absent or empty member is passed over.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::loadThresholdEntry(const Json::Value& entry, const std::string& signalName,
                                                             const std::string& idText, const char* limitKey,
                                                             const char* recoverKey, const char* levelKey,
                                                             const char* suffix, ThresholdMap& map)
{
    const Json::Value& limit = entry[limitKey];
    const Json::Value& recover = entry[recoverKey];
    const Json::Value& level = entry[levelKey];
    if (limit.isNull() || recover.isNull() || level.isNull()) {
        return;
    }
    const std::string limitText = limit.asString();
    if (limitText.empty()) {
        return;
    }
    const std::string recoverText = recover.asString();
    if (recoverText.empty()) {
        return;
    }
    const std::string levelText = level.asString();
    if (levelText.empty()) {
        return;
    }
    ThresholdEntry record;
    record.alarmId = idText + suffix;
    // Only empty text was passed over above; text without a leading number arrives here and reads
    // as 0.
    record.threshold = static_cast<float>(detail::SettingsReal(limitText));
    record.recoverValue = static_cast<float>(detail::SettingsReal(recoverText));
    // Starting inactive makes the first round compare with the threshold, not the recovery value.
    // With an upper limit of 80 and recovery at 75, a first value of 78 raises nothing, 80 raises
    // the alarm, and 78 then keeps it until a value of 75 or less.
    record.alarmActive = false;
    record.alarmLevel = detail::SettingsInt(levelText);
    // The signal name is the key because CheckSignalThresholdMap looks the value up in jsonData_
    // by it. Of two entries with the same name, the later one visited replaces the earlier.
    map[signalName] = record;
}

}  // namespace sdk
