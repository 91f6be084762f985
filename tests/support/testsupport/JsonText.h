#pragma once
#include <sstream>
#include <stdexcept>
#include <string>

#include <json/json.h>

namespace testsupport {

// A JSON text a test wrote; a text that does not parse is the test's own mistake and says so.
inline Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        throw std::invalid_argument("test JSON does not parse: " + errors + " in " + text);
    }
    return value;
}

}  // namespace testsupport
