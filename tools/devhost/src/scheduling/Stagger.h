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
    // Long double keeps index * period exact well past any device count a host can run.
    const long double share = static_cast<long double>(index) / static_cast<long double>(count);
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(share * period.count()));
}

}  // namespace devhost::scheduling
