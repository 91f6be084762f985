#include "ScriptPlayer.h"

#include <cmath>
#include <utility>

namespace fieldsim {

ScriptPlayer::ScriptPlayer(Script script, Clock::time_point start) : script_(std::move(script)), start_(start)
{
    ended_ = script_.steps.empty();
}

const Step* ScriptPlayer::current()
{
    if (ended_)
        return nullptr;
    if (next_ >= script_.steps.size()) {
        if (!script_.cycle) {
            ended_ = true;
            return nullptr;
        }
        next_ = 0;
        repeatsTaken_ = 0;
    }
    return &script_.steps[next_];
}

void ScriptPlayer::advance()
{
    if (++repeatsTaken_ >= script_.steps[next_].repeat) {
        ++next_;
        repeatsTaken_ = 0;
    }
    ++taken_;
}

const Step* ScriptPlayer::timedStep(Clock::time_point now)
{
    if (ended_)
        return nullptr;
    const double elapsedMs = std::chrono::duration<double, std::milli>(now - start_).count() * script_.speed;
    const int64_t first = script_.steps.front().startMs;
    double at = elapsedMs;
    if (script_.lengthMs > 0 && at >= static_cast<double>(script_.lengthMs)) {
        if (!script_.cycle) {
            ended_ = true;
            return nullptr;
        }
        at = std::fmod(at, static_cast<double>(script_.lengthMs));
    }
    std::size_t index = 0;
    for (std::size_t i = 0; i < script_.steps.size(); ++i) {
        if (static_cast<double>(script_.steps[i].startMs - first) <= at)
            index = i;
    }
    if (index != lastTimed_)
        ++taken_;
    lastTimed_ = index;
    return &script_.steps[index];
}

std::optional<Step> ScriptPlayer::takeForConnection(Clock::time_point now)
{
    if (script_.timed) {
        // A connection the kernel completed while the port was open belongs to the step of that moment,
        // even when a refuse step or the end began before it was accepted.
        const Step* step = timedStep(now);
        if ((step == nullptr || step->fault == Fault::Refuse) && lastOpen_)
            return lastOpen_;
        if (step == nullptr)
            return std::nullopt;
        return *step;
    }
    const Step* step = current();
    if (step == nullptr)
        return std::nullopt;
    Step taken = *step;
    if (taken.fault == Fault::Refuse)
        return taken;  // came in just before the port closed
    advance();
    // A refuse step next closes the port at once: the connection just taken is served to its end
    // regardless, and the client cannot reach the port again before the spell is over.
    beginRefusal(now);
    return taken;
}

bool ScriptPlayer::refusing(Clock::time_point now)
{
    if (script_.timed) {
        const Step* step = timedStep(now);
        const bool refuse = step != nullptr && step->fault == Fault::Refuse;
        if (step != nullptr && !refuse)
            lastOpen_ = *step;
        if (step == nullptr)
            lastOpen_.reset();
        return refuse;
    }
    if (refuseUntil_) {
        if (now < *refuseUntil_)
            return true;
        refuseUntil_.reset();
    }
    return beginRefusal(now);
}

bool ScriptPlayer::beginRefusal(Clock::time_point now)
{
    const Step* step = current();
    if (step == nullptr || step->fault != Fault::Refuse)
        return false;
    const double ms = step->refuseMs / script_.speed;
    refuseUntil_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
    advance();
    return true;
}

}  // namespace fieldsim
