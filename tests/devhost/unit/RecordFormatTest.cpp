/*
 * Builds raw device records byte by byte and checks what decoding, hex conversion and the text
 * formatters make of them. Record() lays the bytes out by hand instead of calling an encoder, so
 * the decoder is held to fixed offsets and not to its own mirror image. The formatter tests
 * compare nearly whole strings, which makes column widths and wording part of what callers may
 * rely on. Local-time tests set a zone for their own scope first, because the result depends on
 * it.
 */
#include "format/RecordFormat.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TimeZone.h"

// The record decoded by its one definition, hex both ways, and the times and words as lines show them.
namespace devhost {
namespace {

using devhost_test::ScopedTimeZone;

// Bytes 0 to 3 hold the id, 4 to 55 the 26 words and 56 to 62 the device time. The words count up
// from firstWord, so a register read from the wrong slot shows a wrong value.
std::vector<std::uint8_t> Record(std::uint32_t dataId, std::uint16_t firstWord, std::array<std::uint8_t, 7> devTime)
{
    std::vector<std::uint8_t> bytes(kRecordSize, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(dataId >> (8 * i));
    }
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        const auto word = static_cast<std::uint16_t>(firstWord + i);
        bytes[4 + 2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        bytes[5 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
    }
    for (std::size_t i = 0; i < devTime.size(); ++i) {
        bytes[56 + i] = devTime[i];
    }
    return bytes;
}

TEST(RecordDecode, ReadsTheFieldsAtTheirOffsetsLittleEndian)
{
    ASSERT_EQ(kRecordSize, 63u);
    ASSERT_EQ(kRegisterCount, 26u);
    const std::array<std::uint8_t, 7> devTime{0xEA, 0x07, 12, 18, 15, 40, 19};  // 2026-12-18 15:40:19
    // The id's four bytes all differ, so swapping any two of them would change the decoded number.
    const auto decoded = DecodeRecord(Record(0x01020304, 0x1234, devTime));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->dataId, 0x01020304u);
    EXPECT_EQ(decoded->regs[0], 0x1234);
    EXPECT_EQ(decoded->regs[25], 0x1234 + 25);
    EXPECT_EQ(decoded->devTime, devTime);
    EXPECT_EQ(FormatDeviceTime(decoded->devTime), "2026-12-18 15:40:19");
}

TEST(RecordDecode, NothingButExactlyOneRecord)
{
    EXPECT_FALSE(DecodeRecord({}));
    EXPECT_FALSE(DecodeRecord(std::vector<std::uint8_t>(62, 0)));
    EXPECT_FALSE(DecodeRecord(std::vector<std::uint8_t>(64, 0)));
}

TEST(RecordHex, BothWays)
{
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(ToHex(bytes), "000fa0ff");
    EXPECT_EQ(FromHex("000FA0ff"), bytes);
    // Blanks, tabs and line ends between the digits are skipped.
    EXPECT_EQ(FromHex(" 00 0f\ta0\r\nff "), bytes);
    EXPECT_EQ(FromHex(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(FromHex(ToHex(Record(7, 1, {}))), Record(7, 1, {}));
}

TEST(RecordHex, RefusesWithTheFault)
{
    try {
        FromHex("00 0g");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // Positions count from 1 and include the space: 'g' is the fifth character of "00 0g".
        EXPECT_EQ(std::string(e.what()), "not a hex digit at position 5: 'g'");
    }
    EXPECT_THROW(FromHex("abc"), std::invalid_argument);
}

TEST(RecordDeviceTime, UnsetAndInvalidTimesSaySo)
{
    EXPECT_EQ(FormatDeviceTime({0, 0, 0, 0, 0, 0, 0}), "not set");
    EXPECT_EQ(FormatDeviceTime({0xEA, 0x07, 12, 18, 24, 0, 0}), "invalid (2026-12-18 24:00:00)");
    EXPECT_EQ(FormatDeviceTime({0xEA, 0x07, 12, 18, 23, 60, 0}), "invalid (2026-12-18 23:60:00)");
    // The text after the second colon is left open, so only the beginning is compared: rfind with
    // position 0 matches nowhere else.
    const std::string february30 = FormatDeviceTime({0xEA, 0x07, 2, 30, 0, 0, 0});
    EXPECT_EQ(february30.rfind("invalid (2026-02-30 00:00:00: ", 0), 0u) << february30;
}

TEST(RecordRegisters, TenWordsAGroupHeadedByTheirFirstRegister)
{
    Registers regs{};
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        regs[i] = static_cast<std::uint16_t>(i);
    }
    // The widest possible word fills five digits and still leaves one space in its six-character
    // column.
    regs[25] = 65535;
    EXPECT_EQ(FormatRegisters(regs),
              "r50|     0     1     2     3     4     5     6     7     8     9"
              "  r60|    10    11    12    13    14    15    16    17    18    19"
              "  r70|    20    21    22    23    24 65535");
}

TEST(RecordLocalTime, DateAndClockOrTheClockAlone)
{
    const ScopedTimeZone zone(devhost_test::kCentralEurope);
    const std::int64_t ms = 1797608419LL * 1000 + 123;  // 2026-12-18T15:40:19.123Z
    EXPECT_EQ(FormatLocalTime(ms, false), "2026-12-18 16:40:19.123");
    EXPECT_EQ(FormatLocalTime(ms, true), "16:40:19.123");
    EXPECT_EQ(FormatLocalTime(ms - 123, true), "16:40:19.000");
}

TEST(RecordLocalTime, BeforeNineteenSeventyTheMillisecondsStayPositive)
{
    const ScopedTimeZone zone("UTC0");
    // Rounding towards zero would give second 0 and -1 ms; rounding down gives the second before
    // 1970 and 999 ms.
    EXPECT_EQ(FormatLocalTime(-1, false), "1969-12-31 23:59:59.999");
}

}  // namespace
}  // namespace devhost
