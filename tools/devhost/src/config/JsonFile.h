#pragma once
#include <cstddef>
#include <string>

#include <json/value.h>

#include "common/Error.h"

namespace devhost {

// The most levels of arrays and objects within each other a config may have. Real configs need a
// handful; every later step (the settings audit, the journal's copy of the settings, the plugin's
// own reading) then walks a value of bounded depth on a worker's stack.
inline constexpr std::size_t kMaxJsonNesting = 64;
// The largest config file read: far beyond any real one, small enough to read whole.
inline constexpr std::size_t kMaxJsonFileBytes = 16 * 1024 * 1024;

// Text that is no JSON of these rules, or a file that cannot be read (exit 2, as a config error).
class JsonFileError : public tools::Error {
public:
    explicit JsonFileError(const std::string& message) : tools::Error(tools::kExitUsage, message) {}
};

// Reads the file at `path` as one strict JSON value: no comments, no trailing commas, no duplicate
// keys, nothing after the value, at most kMaxJsonNesting levels. Throws JsonFileError with one line:
// "PATH: cannot be read: REASON", or "PATH:LINE:COLUMN: REASON" for text that is no such JSON.
Json::Value ReadJsonFile(const std::string& path);

// The same rules for text already in memory; `source` names it in messages.
Json::Value ParseJsonText(const std::string& text, const std::string& source);

}  // namespace devhost
