#pragma once
#include <chrono>
#include <cstddef>

namespace devhost::scheduling {

// The start offset of device `index` of `count`: starts spread evenly over one period, so that
// devices never poll in lockstep and the sockets open at once stay few.
inline std::chrono::nanoseconds StaggeredStart(std::size_t index, std::size_t count, std::chrono::nanoseconds period)
{
    if (count == 0 || index >= count) {
        return std::chrono::nanoseconds::zero();
    }
    // period * index / count in parts, so that the product cannot overflow for any period up to a day.
    const auto n = static_cast<std::chrono::nanoseconds::rep>(count);
    const auto i = static_cast<std::chrono::nanoseconds::rep>(index);
    const auto whole = period.count() / n;
    const auto rest = period.count() % n;
    return std::chrono::nanoseconds(whole * i + rest * i / n);
}

}  // namespace devhost::scheduling
