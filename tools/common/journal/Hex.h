#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace journal {

// A journal's "hex" members: bytes as two lower-case hex digits each.
std::string ToHex(const std::vector<std::uint8_t>& bytes);
void AppendHex(std::string& out, const std::vector<std::uint8_t>& bytes);
// Hex digits in either case, blanks ignored; throws std::invalid_argument naming the fault.
std::vector<std::uint8_t> FromHex(const std::string& text);

}  // namespace journal
