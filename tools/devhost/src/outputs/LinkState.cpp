/*
 * Follows each device's link through its poll outcomes and prints a line when the state changes in
 * a way worth telling. The start event stores the endpoint, and each poll event then compares its
 * outcome with the stored state, picks a line or none, and updates the state. One mutex guards the
 * device map; the line is built under it and printed after it is released, so printing does not
 * hold up other devices' events.
 */
#include "outputs/LinkState.h"

#include "config/Config.h"
#include "outputs/Console.h"
#include "format/RecordFormat.h"
#include "hostemu/EmulatedHost.h"

namespace devhost {

void LinkState::operator()(const event::Start& e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[e.device.dataId].endpoint = e.device.ip + ":" + std::to_string(e.device.port);
}

void LinkState::operator()(const event::Poll& e)
{
    const PollOutcome& poll = e.outcome;
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Creates the entry when there is none yet, in state Unknown and with an empty endpoint.
        Device& device = devices_[poll.dataId];
        // A first published poll, from Unknown, prints nothing: only the end of an outage or of a
        // hold-off is news. Three failed polls and then a published one give "3 polls failed" with
        // the start times of the first and the third.
        if (poll.outcome == Outcome::Published) {
            if (device.state == State::Down) {
                // The failed polls' own times: an outage of one poll is no second-long outage.
                const auto clock = [](std::int64_t ms) { return FormatLocalTime(ms, true); };
                line = device.failedPolls == 1
                           ? "up again: 1 poll failed, at " + clock(device.downSinceMs) + "; the next one published"
                           : "up again: " + std::to_string(device.failedPolls) + " polls failed, " +
                                 clock(device.downSinceMs) + " to " + clock(device.lastFailedMs);
            } else if (device.state == State::HeldOff) {
                line = "hold-off over, publishing again";
            }
            device.state = State::Up;
        } else if (poll.outcome == Outcome::HeldOff) {
            if (device.state != State::HeldOff) {
                line = poll.heldUntilMs
                           ? "held off by control 320 until " + FormatLocalTime(*poll.heldUntilMs, true).substr(0, 8)
                           : std::string("held off: the device keeps its busy state and does not poll");
            }
            device.state = State::HeldOff;
        } else if (poll.outcome == Outcome::NotConfigured) {
            if (device.state != State::NotConfigured) {
                line = "not configured: no address, so the device does not poll";
            }
            // While the device stays down, further failures are only counted, even when their
            // reason differs from the one printed.
            device.state = State::NotConfigured;
        } else if (device.state == State::Down) {
            ++device.failedPolls;
            device.lastFailedMs = poll.startMs;
        } else {
            // The first failure after any other state starts a new outage, so both times and the
            // count are set afresh.
            line = "down: " + DescribeFailure(poll) + " (" + device.endpoint + ")";
            device.state = State::Down;
            device.downSinceMs = poll.startMs;
            device.lastFailedMs = poll.startMs;
            device.failedPolls = 1;
        }
    }
    if (!line.empty()) {
        // Stamped when the change became known, after the poll, so it follows the poll's own lines.
        PrintLine(FormatLocalTime(hostemu::NowUnixMs(), true) + " device " + std::to_string(poll.dataId) + "  " + line);
    }
}

}  // namespace devhost
