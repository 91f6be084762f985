#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "config/Config.h"
#include "host/SMDSocketDevice.h"
#include "plugin/DeviceStart.h"
#include "plugin/PollOutcome.h"

namespace devhost {

// Tells whether a device called SendSP while its poll ran: whoever routes the device's host calls
// notes each SendSP here.
class PublicationWatch {
public:
    // The device called SendSP.
    void noteSendSP()
    {
        if (polling_) {
            published_ = true;
        }
    }
    // Around the poll; end() says whether the device published while it ran.
    void begin()
    {
        published_ = false;
        polling_ = true;
    }
    bool end()
    {
        polling_ = false;
        return published_;
    }

private:
    std::atomic<bool> polling_{false};
    std::atomic<bool> published_{false};
};

// A control 320 holds a device's polling off until its last round is stale.
struct HoldState {
    bool requested = false;              // a control 320 ran since the device's last round
    std::optional<std::int64_t> endsMs;  // when the hold ends, when a round is known
};

// When a hold-off ends for a device whose last round published at `lastRoundMs` (Unix ms): at the
// plugin's stale age (device/DataAge.h), counted in whole seconds from the round's local second.
std::int64_t HoldEndsMs(std::int64_t lastRoundMs);

// One RefreshStatus and what it did. The outcome is classified even when the call threw.
struct PollAttempt {
    PollOutcome outcome;
    std::optional<OperationFailure> failure;  // RefreshStatus threw
};

// One RefreshStatus of the device on the calling thread, its libmodbus calls traced and classified.
PollAttempt PollDevice(SMDSocketDevice& device, const DeviceConfig& config, PublicationWatch& watch,
                       const HoldState& hold);

}  // namespace devhost
