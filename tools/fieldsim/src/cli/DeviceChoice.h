#pragma once
// --device: which devices of a recording a replay serves.

#include "Recording.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

// The devices that --device picks, in the recording's order; every device without picks. A pick is a
// data id, or for a capture a device index (1..N) or its ADDRESS:PORT. Throws std::invalid_argument
// naming the pick and the devices there are.
std::vector<uint32_t> ChosenDevices(const Recording& recording, const std::vector<std::string>& picks,
                                    const std::string& path);

// How messages name a device: "device 7", or a capture's "10.1.2.3:502".
std::string DeviceName(const Recording& recording, uint32_t id);

}  // namespace fieldsim
