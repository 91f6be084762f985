#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/rizodar7_Data_t.h"

namespace journal {

// A record's registers as a journal's "regs" member holds them: 50..75, one word each, laid out by
// the record's one definition.
inline constexpr int kFirstRegister = ::kFirstRegister;
inline constexpr std::size_t kRegisterCount = sizeof(rizodar7_Data_t::regs) / sizeof(std::uint16_t);
inline constexpr int kLastRegister = kFirstRegister + static_cast<int>(kRegisterCount) - 1;
using Registers = std::array<std::uint16_t, kRegisterCount>;

// The registers of a record's bytes; nothing unless the bytes are exactly one record.
std::optional<Registers> RegistersOf(const std::vector<std::uint8_t>& bytes);

}  // namespace journal
