#pragma once
#include <string>
#include <vector>

#include "outputs/DeviceTally.h"

namespace devhost {

// What the summary at the end of a run says, for outputs other than the printed lines.
struct RunSummary {
    struct Device {
        unsigned int dataId = 0;
        long long polls = 0;   // RefreshStatus calls
        long long rounds = 0;  // published polls
        DeviceTally::Counts counts;
        std::string dropped;  // why the device was dropped, or empty
    };
    std::string reason;           // why the run ended, as the summary's first line says
    double seconds = 0;           // from the devices' start to the end
    std::vector<Device> devices;  // in the config's order
};

}  // namespace devhost
