/*
 * Runs one RefreshStatus and turns what was observed into a classified outcome. The thread's trace
 * and the publication watch are open around the call, and both are closed before Classify reads
 * what they gathered. An exception is kept as the failure, and the outcome is filled in all the
 * same.
 */
#include "plugin/DevicePoll.h"

#include <chrono>

#include "device/DataAge.h"
#include "hostemu/EmulatedHost.h"
#include "plugin/ModbusTrace.h"

namespace devhost {

// The division drops the milliseconds before the age is added: rounds at 12345 and 12999 both
// count from second 12, so their holds end together.
std::int64_t HoldEndsMs(std::int64_t lastRoundMs)
{
    return (lastRoundMs / 1000 + kStaleSeconds) * 1000;
}

PollAttempt PollDevice(SMDSocketDevice& device, const DeviceConfig& config, PublicationWatch& watch,
                       const HoldState& hold)
{
    PollAttempt attempt;
    PollOutcome& outcome = attempt.outcome;
    outcome.dataId = config.dataId;
    outcome.startMs = hostemu::NowUnixMs();
    const auto begin = std::chrono::steady_clock::now();
    ModbusTrace trace;
    trace.requests.reserve(32);  // one allocation for a whole poll's requests, not one per doubling
    watch.begin();
    {
        ModbusTraceScope scope(trace);
        attempt.failure = Guarded("RefreshStatus", [&] { outcome.result = device.RefreshStatus(); });
    }
    outcome.published = watch.end();
    const auto took = std::chrono::steady_clock::now() - begin;
    outcome.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    outcome.exactMs = std::chrono::duration<double, std::milli>(took).count();
    PollContext context;
    context.ip = config.ip;
    context.holdRequested = hold.requested;
    context.holdEndsMs = hold.endsMs;
    // Read after the call, so a hold that ran out during it no longer counts as holding.
    context.nowMs = hostemu::NowUnixMs();
    context.pollStateAfter = device.pollState_;
    Classify(trace, context, outcome);
    return attempt;
}

}  // namespace devhost
