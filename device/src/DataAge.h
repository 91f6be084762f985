#pragma once
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Data whose last round is this many whole seconds old or more count as stale.
inline constexpr std::int64_t kStaleSeconds = 61;

// Whole seconds from `since` to the local time now; negative when `since` lies ahead.
inline std::int64_t SecondsSince(const boost::posix_time::ptime& since)
{
    return (boost::posix_time::second_clock::local_time() - since).total_seconds();
}
