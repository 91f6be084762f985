#pragma once
#include <string>

#include <json/value.h>

namespace devhost {

// Length of the well-formed UTF-8 sequence at byte `i` of `s`, or 0 where none starts there.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t i);

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as the four
// characters \xHH, so that any output stays valid UTF-8 and still shows what was there.
std::string ValidUtf8(const std::string& text);
// The same for every string and member name in a JSON value.
Json::Value ValidUtf8(const Json::Value& value);
// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text);

}  // namespace devhost
