#pragma once
// A site file: the devices one fieldsim process plays, each with its port, values, fault and script.
//
//   {"devices": [
//     {"port": 1502, "moving": true},
//     {"port": 0, "values": {"50": 7}, "exception-from": 60, "exception-code": 2},
//     {"port": 0, "script": [{"repeat": 3}, {"close-at": 55}, {"refuse": 2500}, {"silent-from": 60}],
//      "then": "cycle"}]}

#include "fieldsim/Server.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace fieldsim {

// Throws std::invalid_argument naming the file, the member and what was expected.
std::vector<Config> ReadSiteFile(const std::string& path, const Config& defaults);
// The same from a parsed file; name opens every error message ("--site: site.json").
std::vector<Config> ReadSite(const Json::Value& root, const std::string& name, const Config& defaults);

// One script step from its JSON object (also what a device's "script" array holds); where names the
// member in error messages.
Step ReadStep(const Json::Value& object, const std::string& where);

}  // namespace fieldsim
