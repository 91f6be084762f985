#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "run/RunEvents.h"

namespace devhost {

// The console's view of each device's link: one line when it goes down, comes up again, is held off
// or turns out not to be configured, instead of one line per failed poll.
class LinkState {
public:
    void operator()(const event::Start& e);
    void operator()(const event::Poll& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

private:
    enum class State { Unknown, Up, Down, HeldOff, NotConfigured };
    struct Device {
        std::string endpoint;  // ip:port
        State state = State::Unknown;
        std::int64_t downSinceMs = 0;   // start of the first failed poll
        std::int64_t lastFailedMs = 0;  // start of the last one
        long long failedPolls = 0;
    };

    std::mutex mutex_;
    std::map<unsigned int, Device> devices_;
};

}  // namespace devhost
