#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace sdk {

// The monotonic clock on which the age of a device's last round is measured. Ages must not follow
// steps of the local clock (end of summer time, an NTP correction), so they use steady_clock. The
// clock is reached through a replaceable function so that tests can move it instead of waiting.
using RoundClockFn = std::chrono::steady_clock::time_point (*)();

inline std::chrono::steady_clock::time_point SteadyNow()
{
    return std::chrono::steady_clock::now();
}

inline std::atomic<RoundClockFn> roundClock{&SteadyNow};

// Round stamps are nanosecond counts of the round clock, kept in a 64-bit atomic that value queries
// read on other threads; it must not need a lock, or 32-bit ARM would fall back to libatomic.
using RoundStamp = std::int64_t;
static_assert(std::atomic<RoundStamp>::is_always_lock_free, "round stamps must be lock-free atomics");

// The stamp of a device that has not completed a round yet: its data count as stale.
inline constexpr RoundStamp kNoRoundStamp = std::numeric_limits<RoundStamp>::min();

inline RoundStamp RoundClockStamp()
{
    const auto now = roundClock.load(std::memory_order_relaxed)();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
}

// Whole seconds on the round clock since `stamp`; a device without a round gets the largest age.
inline std::int64_t SecondsSinceRound(RoundStamp stamp)
{
    if (stamp == kNoRoundStamp) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return (RoundClockStamp() - stamp) / 1'000'000'000;
}

}  // namespace sdk
