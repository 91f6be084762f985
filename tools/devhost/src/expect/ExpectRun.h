#pragma once
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/Config.h"
#include "expect/ExpectRecording.h"
#include "run/RunEvents.h"

namespace devhost {

// `run --expect`: a visitor over the run's events that compares each device's polls and published
// registers with a recorded journal, and says when a device has made every poll recorded for it.
class ExpectRun {
public:
    explicit ExpectRun(ExpectedRun expected) : comparison_(std::move(expected)) {}

    // Called on the device's own thread, right after the poll that completed its recorded polls.
    void onDeviceDone(std::function<void(unsigned int)> done) { deviceDone_ = std::move(done); }

    void operator()(const event::HostCall& e);
    void operator()(const event::Poll& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

    // The devices of the config that the recording lacks, and the other way round.
    std::vector<Difference> compareDevices(const RunConfig& config) const;
    // Prints the first difference of each device, or that the run matched; true when it matched.
    bool report() const;

private:
    RunComparison comparison_;
    std::function<void(unsigned int)> deviceDone_;
    std::mutex mutex_;
    std::map<unsigned int, std::deque<std::optional<Registers>>> sent_;  // SendSPs not yet paired with a poll
};

}  // namespace devhost
