#pragma once
// Turns one device's recorded polls into the script that plays them back.

#include "Recording.h"

#include "fieldsim/Script.h"

#include <optional>
#include <string>
#include <vector>

namespace fieldsim {

struct ReplaySettings {
    double speed = 1;             // 1: real time
    bool loop = false;            // start again after the last poll
    bool timed = false;           // serve the recorded poll nearest in time instead of the next in order
    std::optional<double> fromS;  // seconds from the start of the recording
    std::optional<double> toS;
};

struct ReplayPlan {
    Script script;                   // empty when nothing of the device can be replayed
    std::size_t polls = 0;           // recorded polls the script serves, refused ones included
    std::vector<std::string> notes;  // approximations, one sentence each, without the device id
};

// recordingStartMs is the first time of the whole recording, where --from and --to count from.
ReplayPlan PlanReplay(const std::vector<RecordedPoll>& polls, int64_t recordingStartMs, bool hasOutcomes,
                      const ReplaySettings& settings);

}  // namespace fieldsim
