#include "outputs/LinkState.h"

#include <cmath>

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
        Device& device = devices_[poll.dataId];
        if (poll.outcome == Outcome::Published) {
            if (device.state == State::Down) {
                const long long seconds = std::llround(static_cast<double>(poll.startMs - device.downSinceMs) / 1000);
                line = "up again after " + std::to_string(seconds) + " s, " + std::to_string(device.failedPolls) +
                       (device.failedPolls == 1 ? " poll failed" : " polls failed");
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
            device.state = State::NotConfigured;
        } else if (device.state == State::Down) {
            ++device.failedPolls;
        } else {
            line = "down: " + DescribeFailure(poll) + " (" + device.endpoint + ")";
            device.state = State::Down;
            device.downSinceMs = poll.startMs;
            device.failedPolls = 1;
        }
    }
    if (!line.empty()) {
        // Stamped when the change became known, after the poll, so it follows the poll's own lines.
        PrintLine(FormatLocalTime(hostemu::NowUnixMs(), true) + " device " + std::to_string(poll.dataId) + "  " + line);
    }
}

}  // namespace devhost
