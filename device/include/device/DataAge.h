#pragma once
#include <cstdint>

#include "sdk/RoundClock.h"

// Data whose last round is this many whole seconds old or more count as stale: value queries refuse
// them, and a hold-off (control 320) ends.
inline constexpr std::int64_t kStaleSeconds = 61;

// Whether the last round, stamped on the monotonic round clock, is old enough to count as stale.
inline bool RoundIsStale(sdk::RoundStamp lastRound)
{
    return sdk::SecondsSinceRound(lastRound) >= kStaleSeconds;
}
