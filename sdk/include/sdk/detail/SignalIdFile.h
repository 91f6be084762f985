#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <iostream>
#include <string>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "sdk/detail/SignalIdSearch.h"


namespace sdk {
namespace detail {

// "id,name" splits at the first comma; a value without one is both the id and the name.
inline std::pair<std::string, std::string> SplitSignalValue(const std::string& value)
{
    const auto comma = value.find(',');
    if (comma == std::string::npos) {
        return {value, value};
    }
    return {value.substr(0, comma), value.substr(comma + 1)};
}

}  // namespace detail

// Mode 1: loads the AI and ALARM sections of the device's signal-ID file into the signal maps.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::LoadSignalIdFile()
{
    const unsigned int dataId = this->DataId();
    const std::string dataIdText = boost::lexical_cast<std::string>(dataId);
    const std::string& deviceType = this->DeviceType();

    const std::string fileName = detail::FindSignalIdFile(dataIdText, deviceType);
    if (fileName.empty()) {
        std::cout << "data_id:" << dataId << " model:" << deviceType << " b ini not found" << std::endl;
    }
    std::cout << "parse ini/yaml filename:" << fileName << std::endl;
    if (fileName.empty()) {
        return;
    }

    // A YAML signal file is found but not read: the maps keep what they hold.
    if (detail::SignalIdFileIsRead(fileName)) {
        boost::property_tree::ptree tree;
        boost::property_tree::read_ini(fileName, tree);
        for (const auto& [key, node] : tree.get_child("AI")) {
            aiSignalIdMap_[key] = detail::SplitSignalValue(node.data());
        }
        for (const auto& [key, node] : tree.get_child("ALARM")) {
            const std::string alarmId = detail::SplitSignalValue(node.data()).first;
            alarmSignalIdMap_[key] = alarmId;
            std::cout << "alarmSignalIdMap_ " << key << " : " << alarmId << std::endl;
        }
    }

    std::cout << "AI " << dataId << std::endl;
    for (const auto& [key, signal] : aiSignalIdMap_) {
        std::cout << "first:" << key << " second:" << signal.first << " name:" << signal.second << std::endl;
    }
}

}  // namespace sdk
