#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run/RunEvents.h"

namespace devhost {

// Per device, for the run's summary: polls by outcome, the last failure, and poll times.
class DeviceTally {
public:
    struct Counts {
        std::map<Outcome, long long> byOutcome;
        long long failed = 0;                    // polls whose outcome is a failure
        std::string lastError;                   // "YYYY-MM-DD HH:MM:SS.mmm refused: Connection refused", or empty
        std::optional<PollOutcome> lastFailure;  // the poll behind lastError
        // Poll times in buckets 1 % wide from 1 us up, so that a run of any length keeps a bounded
        // amount per device and its percentiles are good to 1 %. Only buckets that hold a poll are
        // kept, by rising index: a device's polls fill a few dozen of the 2,100.
        struct TimeBucket {
            std::uint16_t index;
            long long polls;
        };
        std::vector<TimeBucket> pollTimeBuckets;
        long long polls = 0;
    };

    void operator()(const event::Poll& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

    Counts of(unsigned int dataId) const;
    // The lines under a device's summary line: outcomes, last error, poll times.
    std::vector<std::string> describe(unsigned int dataId) const;

    // The poll time in ms below which `share` of the polls lie (nearest rank), good to 1 %; 0 without polls.
    static double PollTimeMs(const Counts& counts, double share);

private:
    mutable std::mutex mutex_;
    std::map<unsigned int, Counts> devices_;
};

}  // namespace devhost
