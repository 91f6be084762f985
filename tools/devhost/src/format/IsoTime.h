#pragma once
#include <cstdint>
#include <string>

namespace devhost {

// Local time of a Unix time in ms in ISO 8601 with milliseconds and the UTC offset in force then,
// e.g. "2026-12-18T15:40:19.123+01:00", so a reader elsewhere gets the same instant.
std::string FormatIsoTime(std::int64_t unixMs);
// The UTC offset in force at that time, in minutes east of UTC.
int UtcOffsetMinutes(std::int64_t unixMs);

}  // namespace devhost
