#pragma once
#include <optional>
#include <string>

#include "history/HistoryExport.h"

namespace devhost {

// `devhost history`: the stored records of a history database, oldest first, one line each in
// `format`. A database that is missing or cannot be read is an error, never "0 records".
int ListHistory(const std::string& path, std::optional<unsigned int> device, long long last, HistoryFormat format);
// `devhost decode`: one 63-byte record given as hex, field by field.
int DecodeHex(const std::string& hex);

}  // namespace devhost
