#pragma once
// Outside JSON text for fieldsim's readers (--site, --json): strict, bounded in size, line length and
// nesting, every refusal one line naming the source, the line and the reason.

#include <json/json.h>

#include <cstddef>
#include <string>

namespace fieldsim {

inline constexpr std::size_t kMaxJsonBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxJsonLineBytes = 1024 * 1024;
// A site file nests five levels (root, devices, device, script, step values); --json two.
inline constexpr int kMaxJsonDepth = 16;

// Parses text; name opens every error message, e.g. "--site: 'site.json'". Throws
// std::invalid_argument "NAME: line L: REASON" (or "NAME is not valid JSON: ...").
Json::Value ParseJsonText(const std::string& text, const std::string& name);

// Reads and parses the file at path; option ("--site") and the path open every error message.
Json::Value ReadJsonFile(const std::string& path, const std::string& option);

}  // namespace fieldsim
