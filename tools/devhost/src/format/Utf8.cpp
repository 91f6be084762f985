/*
 * Applies the string conversion to a whole JSON value by recursion, and separately replaces bad
 * bytes in plain text with U+FFFD.
 */
#include "format/Utf8.h"

namespace devhost {

Json::Value ValidUtf8(const Json::Value& value)
{
    if (value.isString()) {
        return Json::Value(ValidUtf8(value.asString()));
    }
    if (value.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& element : value) {
            out.append(ValidUtf8(element));
        }
        return out;
    }
    if (value.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& name : value.getMemberNames()) {
            out[ValidUtf8(name)] = ValidUtf8(value[name]);
        }
        return out;
    }
    // Numbers, booleans and null hold no text, so they are returned as they are.
    return value;
}

std::string ReplaceInvalidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, i);
        // No well-formed sequence starts here, so the scan moves on by a single byte: two stray
        // 0xFF bytes give two replacement characters, and a valid letter after them is kept.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace devhost
