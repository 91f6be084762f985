/*
 * Breaks a Unix time in milliseconds down with localtime_r and takes the UTC offset from the same
 * result, so daylight saving follows the given instant, not the present.
 */
#include "format/IsoTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace devhost {
namespace {

// Floor division, so times before 1970 get a millisecond part of 0..999 too.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor)
{
    // Division truncates toward zero, so a negative remainder takes off one more: -1 / 1000 is 0,
    // corrected to -1, which leaves 999 ms.
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

std::tm LocalTime(std::int64_t unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(unixMs, 1000));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace

int UtcOffsetMinutes(std::int64_t unixMs)
{
    return static_cast<int>(LocalTime(unixMs).tm_gmtoff / 60);
}

std::string FormatIsoTime(std::int64_t unixMs)
{
    const std::tm local = LocalTime(unixMs);
    const int offset = static_cast<int>(local.tm_gmtoff / 60);
    const int millis = static_cast<int>(unixMs - FloorDiv(unixMs, 1000) * 1000);
    char text[64];
    // The sign is chosen apart from the hours, since -30 / 60 is 0 and would lose it; -30 prints
    // as -00:30.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                  offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    return text;
}

}  // namespace devhost
