#pragma once
// Walks a device's script: which step a new connection gets, and whether the port is to be closed now.
// Used only by the serving event loop.

#include "fieldsim/Script.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace fieldsim {

class ScriptPlayer {
public:
    using Clock = std::chrono::steady_clock;

    ScriptPlayer(Script script, Clock::time_point start);

    // The step a connection accepted now is served by; nullopt when there is no script (any more),
    // so the configured fault applies. A refuse step returned here means the connection came while
    // the port should have been closed.
    std::optional<Step> takeForConnection(Clock::time_point now);
    // True while a refuse step keeps the port closed. In order, a refuse step begins as soon as the
    // connection before it has been accepted (or at the start, or when the spell before it ends).
    bool refusing(Clock::time_point now);

    // In order: when the refusal in force ends, so the port can be reopened then without polling.
    std::optional<Clock::time_point> refusalEnds() const { return refuseUntil_; }
    bool timed() const { return script_.timed; }
    // Timed: the step in force when refusing() last found the port open; nullopt in order.
    const std::optional<Step>& lastOpenStep() const { return lastOpen_; }
    uint64_t stepsTaken() const { return taken_; }
    bool ended() const { return ended_; }

private:
    const Step* current();
    const Step* timedStep(Clock::time_point now);
    void advance();
    bool beginRefusal(Clock::time_point now);

    Script script_;
    Clock::time_point start_;
    std::size_t next_ = 0;
    int repeatsTaken_ = 0;  // of the step at next_
    std::optional<Clock::time_point> refuseUntil_;
    uint64_t taken_ = 0;
    bool ended_ = false;
    std::size_t lastTimed_ = SIZE_MAX;
    std::optional<Step> lastOpen_;  // timed: the step in force when the port was last found open
};

}  // namespace fieldsim
