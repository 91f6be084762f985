#pragma once
#include "common/Utf8.h"

#include <string>

#include <json/value.h>

namespace devhost {

// Utf8SequenceAt and ValidUtf8 of a string are shared with fieldsim (common/Utf8.h).
using tools::Utf8SequenceAt;
using tools::ValidUtf8;
// The same for every string and member name in a JSON value.
Json::Value ValidUtf8(const Json::Value& value);
// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text);

}  // namespace devhost
