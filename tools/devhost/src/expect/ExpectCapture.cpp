/*
 * Loads the recording a run is checked against, from either a journal or a packet capture. For a
 * capture it first pairs config devices with capture devices, by address or by position, then
 * copies each paired device's polls into the same ExpectedRun form a journal gives. The later
 * comparison therefore needs no knowledge of the source, apart from the packet flag that changes
 * how a poll's position is worded.
 */
#include "expect/ExpectCapture.h"

#include <map>

#include "common/CaptureInput.h"

namespace devhost {
namespace {

std::string CaptureDevices(const journal::CapturedPolls& capture)
{
    std::string list;
    for (const journal::CapturedDevice& device : capture.devices) {
        list += (list.empty() ? "" : ", ") + std::to_string(device.index) + " " + device.address;
    }
    return list;
}

// The capture device index each config device is compared with, by data id.
std::map<unsigned int, std::uint32_t> MatchDevices(const journal::CapturedPolls& capture, const RunConfig& config,
                                                   const std::string& path)
{
    // One device naming a "captured" address switches the whole config to matching by address;
    // mixing both ways is refused below.
    bool named = false;
    for (const DeviceConfig& device : config.devices) {
        named = named || !device.captured.empty();
    }
    std::map<unsigned int, std::uint32_t> matched;
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const DeviceConfig& device = config.devices[i];
        const std::string id = std::to_string(device.dataId);
        if (!named) {
            // Config devices beyond the end of the capture get no entry here. With three in the
            // config and two in the capture, the third stays unmatched and has no expected polls.
            if (i < capture.devices.size()) {
                matched[device.dataId] = capture.devices[i].index;
            }
            continue;
        }
        if (device.captured.empty()) {
            throw ExpectError("--expect " + path + ": the config's device " + id +
                              " names no \"captured\" device while others do; name one for every device, or for "
                              "none (then the i-th device is compared with capture device i)");
        }
        bool found = false;
        for (const journal::CapturedDevice& capturedDevice : capture.devices) {
            if (capturedDevice.address == device.captured) {
                matched[device.dataId] = capturedDevice.index;
                found = true;
            }
        }
        // A misspelt address stops the run here, and the message lists the capture's devices so
        // the right one can be copied.
        if (!found) {
            throw ExpectError("--expect " + path + ": the config's device " + id + " names \"captured\": \"" +
                              device.captured + "\", which is not in the capture (devices: " + CaptureDevices(capture) +
                              ")");
        }
    }
    return matched;
}

ExpectedRun ReadExpectedCapture(const std::string& path, const RunConfig& config)
{
    const journal::CapturedPolls capture = tools::ReadCapture(path, "--expect");
    const std::map<unsigned int, std::uint32_t> matched = MatchDevices(capture, config, path);
    ExpectedRun run;
    run.path = path;
    std::map<std::uint32_t, bool> used;
    for (const auto& [dataId, index] : matched) {
        // Keyed by capture index, so two config devices may name the same capture device and both
        // are compared with it.
        used[index] = true;
        run.notes.push_back("device " + std::to_string(dataId) + " is compared with " +
                            capture.devices[index - 1].address + " of the capture");
        // Creates the entry even if no poll follows, which keeps a matched device without polls
        // distinct from one the recording lacks.
        std::vector<PollRecord>& compared = run.devices[dataId];
        const auto polls = capture.polls.devices.find(index);
        if (polls == capture.polls.devices.end()) {
            continue;
        }
        for (const journal::RecordedPoll& poll : polls->second.polls) {
            const PollRecord record{
                poll.poll.outcome, poll.poll.failedRegister, poll.poll.exceptionCode, poll.regs, poll.line, true};
            if (IsComparedPoll(record.outcome)) {
                compared.push_back(record);
            } else {
                // Counted by data id rather than dropped silently, so the number of polls left out
                // stays available.
                ++run.leftOut[dataId];
            }
        }
    }
    for (const journal::CapturedDevice& device : capture.devices) {
        if (used.count(device.index) == 0) {
            run.notes.push_back("capture device " + std::to_string(device.index) + " " + device.address +
                                " is matched with no device of the config; not compared");
        }
    }
    return run;
}

}  // namespace

ExpectedRun ReadExpectedRecording(const std::string& path, const RunConfig& config)
{
    return tools::IsPacketCaptureFile(path) ? ReadExpectedCapture(path, config) : ReadExpectedRun(path);
}

}  // namespace devhost
