#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "hostemu/Journal.h"

class SMDVDevice;

namespace hostemu {

// Raised by the host operations this emulation does not provide, so nothing pretends to work.
class NotEmulated : public std::logic_error {
public:
    explicit NotEmulated(const std::string& operation);
};

// The emulated host: its journal and the results of the operations whose answers devices rely on.
struct Host {
    Journal journal;
    std::atomic<bool> batchCheckResult{false};
    std::atomic<int> initSettingResult{1};
    std::atomic<int> deviceIoControlResult{0};
    std::atomic<int> initResult{1};

    // Restores the default results, empties the journal and drops its subscribers.
    void reset();
};

// The one host of this process.
Host& host();

// Unix time now, in milliseconds.
std::int64_t NowUnixMs();

}  // namespace hostemu
