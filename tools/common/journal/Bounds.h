#pragma once
// What a journal line, or a history database row, can hold of a time and a device.
#include <cstdint>
#include <limits>
#include <string>

namespace journal {

// The times a journal holds, in Unix ms: those a JavaScript Date holds (100 million days either side
// of 1970), so the report's page shows every one, and sums of two times and a duration never overflow.
inline constexpr std::int64_t kMaxTimeMs = 8'640'000'000'000'000;
inline constexpr std::int64_t kMinTimeMs = -kMaxTimeMs;

// Why a stored row's data id or time is none a journal holds ("device -1 is outside 0..4294967295");
// empty when both are.
inline std::string FaultOfStored(std::int64_t device, std::int64_t timeMs)
{
    if (device < 0 || device > std::numeric_limits<std::uint32_t>::max()) {
        return "device " + std::to_string(device) + " is outside 0.." +
               std::to_string(std::numeric_limits<std::uint32_t>::max());
    }
    if (timeMs < kMinTimeMs || timeMs > kMaxTimeMs) {
        return "t " + std::to_string(timeMs) + " is outside the times a journal holds (" + std::to_string(kMinTimeMs) +
               ".." + std::to_string(kMaxTimeMs) + " ms)";
    }
    return {};
}

}  // namespace journal
