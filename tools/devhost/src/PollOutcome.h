#pragma once
#include <cstdint>

namespace devhost {

// What one RefreshStatus call did. `published`: the device called SendSP during the call.
struct PollOutcome {
    unsigned int dataId = 0;
    std::int64_t startMs = 0;
    std::int64_t durationMs = 0;
    bool published = false;
    int result = 0;
};

}  // namespace devhost
