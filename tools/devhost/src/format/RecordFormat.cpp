/*
 * Decodes the raw bytes of a device record and renders registers and times as text. DecodeRecord
 * accepts one exact size and fills the register and device time arrays that FormatRegisters and
 * FormatDeviceTime take, while FormatLocalTime works on Unix milliseconds alone.
 */
#include "format/RecordFormat.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "hostemu/DeviceTime.h"
#include "common/journal/Record.h"

namespace devhost {

std::optional<DecodedRecord> DecodeRecord(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() != kRecordSize) {
        return std::nullopt;
    }
    DecodedRecord record;
    // Each byte is widened to unsigned before its shift, because a plain byte promotes to int and
    // a top byte of 0x80 or more would reach the sign bit.
    record.dataId = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                    static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    // The result is dereferenced without a test, so the size check has to stay ahead of it.
    record.regs = *journal::RegistersOf(bytes);
    for (std::size_t i = 0; i < record.devTime.size(); ++i) {
        record.devTime[i] = bytes[offsetof(rizodar7_Data_t, devTime) + i];
    }
    return record;
}

std::string FormatDeviceTime(const std::array<std::uint8_t, 7>& devTime)
{
    // Low byte first: 0xEA, 0x07 gives 0x07EA, which is 2026.
    const int year = devTime[0] | devTime[1] << 8;
    if (year == 0) {
        return "not set";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", year, devTime[2], devTime[3], devTime[4],
                  devTime[5], devTime[6]);
    if (devTime[4] > 23 || devTime[5] > 59 || devTime[6] > 59) {
        return std::string("invalid (") + text + ")";
    }
    // The converted value is dropped; the call serves to have a bad date throw, and the
    // exception's text joins the result.
    try {
        (void)hostemu::FromDeviceTime(devTime);
    } catch (const std::exception& e) {
        return std::string("invalid (") + text + ": " + e.what() + ")";
    }
    return text;
}

std::string FormatRegisters(const Registers& regs)
{
    // As "%sr%d|" every ten registers and " %5u" for each, without printf's cost: a run writes this
    // line on every poll.
    std::string text;
    // Six characters for each word, plus room for the group headings.
    text.reserve(kRegisterCount * 6 + 24);
    char digits[8];
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        if (i % 10 == 0) {
            text += i == 0 ? "r" : "  r";
            text.append(digits,
                        std::to_chars(digits, digits + sizeof digits, kFirstRegister + static_cast<int>(i)).ptr);
            text += '|';
        }
        char* end = std::to_chars(digits, digits + sizeof digits, regs[i]).ptr;
        // A 16-bit word has at most five digits, so at least one space is left: 42 gets four,
        // 65535 gets one.
        text.append(static_cast<std::size_t>(6 - (end - digits)), ' ');
        text.append(digits, end);
    }
    return text;
}

std::string FormatLocalTime(std::int64_t unixMs, bool clockOnly)
{
    // Floor division, so times before 1970 get a millisecond part of 0..999 too.
    const std::int64_t wholeSeconds = unixMs / 1000 - (unixMs % 1000 < 0 ? 1 : 0);
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[48];
    std::strftime(text, sizeof text, clockOnly ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    const int ms = static_cast<int>(unixMs - wholeSeconds * 1000);
    std::string full = text;
    full += '.';
    // Digit by digit keeps leading zeros, so 7 ms ends as ".007".
    full += static_cast<char>('0' + ms / 100);
    full += static_cast<char>('0' + ms / 10 % 10);
    full += static_cast<char>('0' + ms % 10);
    return full;
}

}  // namespace devhost
