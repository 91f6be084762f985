#pragma once
#include <optional>
#include <string>

namespace devhost {

// `devhost history`: the stored records of a history database, oldest first, one line each.
int ListHistory(const std::string& path, std::optional<unsigned int> device, long long last);
// `devhost decode`: one 63-byte record given as hex, field by field.
int DecodeHex(const std::string& hex);

}  // namespace devhost
