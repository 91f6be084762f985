#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/rizodar7_Data_t.h"
#include "common/journal/Hex.h"

namespace devhost {

// The device's record, decoded by the offsets of its one definition (little-endian words).
inline constexpr std::size_t kRecordSize = sizeof(rizodar7_Data_t);
inline constexpr int kFirstRegister = ::kFirstRegister;
inline constexpr std::size_t kRegisterCount = sizeof(rizodar7_Data_t::regs) / sizeof(std::uint16_t);

using Registers = std::array<std::uint16_t, kRegisterCount>;

struct DecodedRecord {
    std::uint32_t dataId = 0;
    Registers regs{};
    std::array<std::uint8_t, 7> devTime{};
};

// Nothing unless the bytes are exactly one record.
std::optional<DecodedRecord> DecodeRecord(const std::vector<std::uint8_t>& bytes);

// Bytes as the journal's "hex" members write them, and back.
using journal::FromHex;
using journal::ToHex;

// "YYYY-MM-DD hh:mm:ss", "not set" for seven zero bytes, or "invalid (..)".
std::string FormatDeviceTime(const std::array<std::uint8_t, 7>& devTime);
// The 26 words in three groups headed by their first register: "r50| w w ... r60| ... r70| ...".
std::string FormatRegisters(const Registers& regs);
// Local time of a Unix time in ms: "YYYY-MM-DD hh:mm:ss.mmm", or only the clock when `clockOnly`.
std::string FormatLocalTime(std::int64_t unixMs, bool clockOnly);

}  // namespace devhost
