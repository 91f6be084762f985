/*
 * Formats the same fixed instants under several time zones, so that only the zone explains the
 * different texts and offsets. FormatIsoTime and UtcOffsetMinutes take no zone argument, so each
 * test keeps a ScopedTimeZone alive for its whole body.
 */
#include "format/IsoTime.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "TimeZone.h"

// ISO 8601 times in the local zone with their UTC offset, as CSV exports show them.
namespace devhost {
namespace {

using devhost_test::ScopedTimeZone;

// The LL suffix matters: the product does not fit in 32 bits.
constexpr std::int64_t kWinterMs = 1768480496LL * 1000 + 789;  // 2026-01-15T12:34:56.789Z
constexpr std::int64_t kSummerMs = 1782907200LL * 1000 + 5;    // 2026-07-01T12:00:00.005Z
constexpr std::int64_t kSpringForwardMs = 1774746000LL * 1000;  // 2026-03-29T01:00:00Z

TEST(IsoTime, InUtc)
{
    const ScopedTimeZone zone("UTC0");
    EXPECT_EQ(FormatIsoTime(0), "1970-01-01T00:00:00.000+00:00");
    EXPECT_EQ(FormatIsoTime(kWinterMs), "2026-01-15T12:34:56.789+00:00");
    EXPECT_EQ(UtcOffsetMinutes(kWinterMs), 0);
}

TEST(IsoTime, BeforeNineteenSeventyTheMillisecondsStayPositive)
{
    const ScopedTimeZone zone("UTC0");
    // Plain division would turn -1 ms into second 0 with -1 ms left over; the result must be
    // second -1 with 999 ms. A whole second such as -1000 must not be moved back again.
    EXPECT_EQ(FormatIsoTime(-1), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(FormatIsoTime(-1000), "1969-12-31T23:59:59.000+00:00");
}

TEST(IsoTime, TheOffsetInForceAtThatTime)
{
    const ScopedTimeZone zone(devhost_test::kCentralEurope);
    EXPECT_EQ(FormatIsoTime(kWinterMs), "2026-01-15T13:34:56.789+01:00");
    EXPECT_EQ(FormatIsoTime(kSummerMs), "2026-07-01T14:00:00.005+02:00");
    EXPECT_EQ(UtcOffsetMinutes(kWinterMs), 60);
    EXPECT_EQ(UtcOffsetMinutes(kSummerMs), 120);
    // The last millisecond before the clocks go forward and the first after.
    EXPECT_EQ(FormatIsoTime(kSpringForwardMs - 1), "2026-03-29T01:59:59.999+01:00");
    // One millisecond later the local clock reads an hour more, since 02:00 to 02:59 does not
    // exist that night.
    EXPECT_EQ(FormatIsoTime(kSpringForwardMs), "2026-03-29T03:00:00.000+02:00");
}

TEST(IsoTime, AnOffsetBehindUtcWithHalfHours)
{
    const ScopedTimeZone zone(devhost_test::kNewfoundland);
    // 12:34:56 less 3 h 30 min is 09:04:56, and -210 is -(3 * 60 + 30): the sign covers hours and
    // minutes together.
    EXPECT_EQ(FormatIsoTime(kWinterMs), "2026-01-15T09:04:56.789-03:30");
    EXPECT_EQ(FormatIsoTime(kSummerMs), "2026-07-01T09:30:00.005-02:30");
    EXPECT_EQ(UtcOffsetMinutes(kWinterMs), -210);
}

}  // namespace
}  // namespace devhost
