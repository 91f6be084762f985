#pragma once
// A site needs a listening socket per device and a descriptor per connected client.

#include <cstddef>
#include <string>

namespace fieldsim {

// Descriptors the process needs besides the devices' sockets: standard streams, the event loop's,
// the reserve, the libraries'.
inline constexpr std::size_t kSpareDescriptors = 32;

struct DescriptorBudget {
    std::string error;  // non-empty: the limit cannot hold the devices' listening sockets
    std::string note;   // non-empty: fewer clients than devices can be connected at once
};

// Raises the soft RLIMIT_NOFILE to the hard one, then tells whether it fits `devices` devices.
DescriptorBudget RaiseDescriptorLimit(std::size_t devices);

}  // namespace fieldsim
