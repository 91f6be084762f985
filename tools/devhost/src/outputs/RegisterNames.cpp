/*
 * Reads register names from a device's signal-ID file. RegisterNames finds the file, parses it as
 * INI and walks its [AI] section, while RegisterOfKey decides which keys name a register. Anything
 * that leaves no names gives an empty result rather than an error.
 */
#include "outputs/RegisterNames.h"

#include <algorithm>
#include <exception>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "sdk/detail/SignalIdSearch.h"

namespace devhost {
namespace {

// The register an [AI] key names ("reg52"), or none.
std::optional<int> RegisterOfKey(const std::string& key)
{
    const std::string prefix = "reg";
    // The min keeps substr within a key shorter than the prefix, where it would otherwise throw.
    const std::string digits = key.substr(std::min(key.size(), prefix.size()));
    // At most five digits, so stoi cannot overflow.
    if (key.compare(0, prefix.size(), prefix) != 0 || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int reg = std::stoi(digits);
    // Turning the number back into text rejects leading zeros: "reg052" gives "52", which differs
    // from "052".
    if (std::to_string(reg) != digits || reg < journal::kFirstRegister || reg > journal::kLastRegister) {
        return std::nullopt;
    }
    return reg;
}

}  // namespace

std::optional<journal::SignalsLine> RegisterNames(unsigned int dataId, const std::string& deviceType)
{
    const std::string file = sdk::detail::FindSignalIdFile(std::to_string(dataId), deviceType);
    if (file.empty() || !sdk::detail::SignalIdFileIsRead(file)) {
        return std::nullopt;
    }
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_ini(file, tree);
    } catch (const std::exception&) {
        return std::nullopt;  // the device's InitSetting says why
    }
    const auto ai = tree.get_child_optional("AI");
    if (!ai) {
        return std::nullopt;
    }
    journal::SignalsLine signals;
    signals.file = file;
    for (const auto& [key, node] : *ai) {
        // "<id>,<name>"; a value without a comma is both, as the device reads it.
        const std::string& value = node.data();
        const std::size_t comma = value.find(',');
        // Only the first comma splits, so "7,Phase A, left" gives the name "Phase A, left".
        const std::string name = comma == std::string::npos ? value : value.substr(comma + 1);
        if (const std::optional<int> reg = RegisterOfKey(key); reg && !name.empty()) {
            signals.names[*reg] = name;
        }
    }
    if (signals.names.empty()) {
        return std::nullopt;
    }
    return signals;
}

}  // namespace devhost
