#pragma once
// Register words given on the command line: a comma-separated list or a JSON file.

#include "fieldsim/Server.h"

#include <json/json.h>

#include <string>

namespace fieldsim {

// "v50,v51,...,v75": exactly 26 decimal numbers 0..65535. Throws std::invalid_argument.
RegisterValues ParseValueList(const std::string& text);

// A JSON object mapping register numbers to words, e.g. {"50": 123, "75": 7}; registers not named
// are 0. Throws std::invalid_argument when the file cannot be read, is not such an object, names a
// register outside 50..75 or holds a word outside 0..65535.
RegisterValues ReadValuesJson(const std::string& path);

// Such an object already parsed. Throws std::invalid_argument without naming a file.
RegisterValues ValuesFromJson(const Json::Value& object);

}  // namespace fieldsim
