#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace devhost::scheduling {

// What bounds the sockets a process may hold at once: libmodbus waits with select(), which aborts the
// process on a descriptor at or above FD_SETSIZE, and the open-file limit refuses descriptors beyond it.
struct DescriptorBudget {
    std::size_t fdSetSize = 0;        // FD_SETSIZE
    std::size_t openFileLimit = 0;    // soft RLIMIT_NOFILE
    std::size_t descriptorsOpen = 0;  // already held by the process (standard streams, files, libraries)
};

// Descriptors kept free for what opens later (journal, history database and its side files).
inline constexpr std::size_t kSpareDescriptors = 64;

// The budget of this process now.
DescriptorBudget CurrentDescriptorBudget();

// The most polls that may be in flight, one socket each, with kSpareDescriptors left over; 0 when
// the budget leaves no room at all.
std::size_t MaxInFlightWithin(const DescriptorBudget& budget);

// Why `maxInFlight` cannot be served within `budget`, as a sentence; nothing when it can.
std::optional<std::string> InFlightRefusal(std::size_t maxInFlight, const DescriptorBudget& budget);

}  // namespace devhost::scheduling
