#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devhost {

// The 63-byte data record: dataId LE32 at 0, registers 50..75 as LE16 words from 4, the 7-byte
// device time at 56. Decoded by offset, so no plugin header is needed.
inline constexpr std::size_t kRecordSize = 63;
inline constexpr int kFirstRegister = 50;
inline constexpr std::size_t kRegisterCount = 26;

using Registers = std::array<std::uint16_t, kRegisterCount>;

struct DecodedRecord {
    std::uint32_t dataId = 0;
    Registers regs{};
    std::array<std::uint8_t, 7> devTime{};
};

// Nothing unless the bytes are exactly one record.
std::optional<DecodedRecord> DecodeRecord(const std::vector<std::uint8_t>& bytes);

std::string ToHex(const std::vector<std::uint8_t>& bytes);
// Hex digits in either case, blanks ignored; throws std::invalid_argument naming the fault.
std::vector<std::uint8_t> FromHex(const std::string& text);

// "YYYY-MM-DD hh:mm:ss", "not set" for seven zero bytes, or "invalid (..)".
std::string FormatDeviceTime(const std::array<std::uint8_t, 7>& devTime);
// The 26 words in three groups headed by their first register: "r50| w w ... r60| ... r70| ...".
std::string FormatRegisters(const Registers& regs);
// Local time of a Unix time in ms: "YYYY-MM-DD hh:mm:ss.mmm", or only the clock when `clockOnly`.
std::string FormatLocalTime(std::int64_t unixMs, bool clockOnly);

}  // namespace devhost
