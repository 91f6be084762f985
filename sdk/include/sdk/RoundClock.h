#pragma once
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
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

// The wall clock whose local time stamps each round for the host, replaceable like the round clock.
// It reads the clock that time() reads, so a round's local time is what second_clock::local_time()
// gives at that moment, to the second. It asks the kernel directly: glibc's clock_gettime moved from
// librt into the C library only in 2.17, and a plugin must not need a newer glibc than the floor.
using WallClockFn = std::chrono::system_clock::time_point (*)();

inline std::chrono::system_clock::time_point WallNow()
{
    static_assert(sizeof(timespec::tv_sec) == sizeof(long), "the system call takes the native timespec");
    timespec now{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now);
    const auto sinceEpoch = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

inline std::atomic<WallClockFn> wallClock{&WallNow};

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

// The times of one round, read together from both clocks.
struct RoundTimes {
    RoundStamp stamp;         // the round clock at the start of the round's local second
    std::time_t localSecond;  // the wall clock in whole seconds, for the host's local time
};

// Ages are whole local seconds between the round and now, as the host counts them: a round late in
// its second is a second older a moment later. So the stamp is moved back by the part of the second
// already gone, and whole seconds on the round clock from there are whole seconds of local time,
// whatever the local clock does afterwards.
inline RoundTimes RoundTimesNow()
{
    const RoundStamp steady = RoundClockStamp();
    const auto wall = wallClock.load(std::memory_order_relaxed)().time_since_epoch();
    const auto second = std::chrono::floor<std::chrono::seconds>(wall);
    const auto intoSecond = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - second).count();
    return {steady - intoSecond, static_cast<std::time_t>(second.count())};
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
