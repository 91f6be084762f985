/*
 * Checks a live run against a recorded one as its events arrive. The registers of each SendSP wait
 * in a queue per device, the next published poll of that device takes the oldest entry, and the
 * joined record goes to the comparison. That comparison holds the state from which the verdict is
 * printed afterwards, while the mutex covers just the queues.
 */
#include "expect/ExpectRun.h"

#include "outputs/Console.h"

namespace devhost {

void ExpectRun::operator()(const event::HostCall& e)
{
    const auto* sent = std::get_if<hostemu::ev::SendSP>(&e.entry.event);
    if (sent == nullptr) {
        return;
    }
    // As in the recording, the i-th published poll of a device goes with its i-th SendSP, whose
    // registers are compared where it is a whole record.
    const std::optional<DecodedRecord> record = DecodeRecord(sent->bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    // A send that is no whole record still queues an empty entry, since skipping it would pair
    // every later send with the wrong poll.
    sent_[e.entry.dataId].push_back(record ? std::optional<Registers>(record->regs) : std::nullopt);
}

void ExpectRun::operator()(const event::Poll& e)
{
    const PollOutcome& poll = e.outcome;
    PollRecord got;
    got.outcome = OutcomeName(poll.outcome);
    got.failedRegister = poll.failedRegister;
    got.exceptionCode = poll.exceptionCode;
    // A poll that published nothing takes no entry, so the queue stays in step with the sends.
    if (poll.published) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<std::optional<Registers>>& sent = sent_[poll.dataId];
        if (!sent.empty()) {
            got.regs = sent.front();
            sent.pop_front();
        }
    }
    // observe comes first in the condition so that the poll is counted even without a callback,
    // and the callback runs with mutex_ already released.
    if (comparison_.observe(poll.dataId, got) && deviceDone_) {
        deviceDone_(poll.dataId);
    }
}

std::vector<Difference> ExpectRun::compareDevices(const RunConfig& config) const
{
    std::vector<unsigned int> ids;
    for (const DeviceConfig& device : config.devices) {
        ids.push_back(device.dataId);
    }
    return comparison_.compareDevices(ids);
}

bool ExpectRun::report() const
{
    const ExpectedRun& expected = comparison_.expected();
    const std::vector<Difference> differences = comparison_.differences();
    for (const std::string& note : expected.notes) {
        PrintResult("expect: " + note);
    }
    for (const Difference& difference : differences) {
        PrintResult("expect: " + DescribeDifference(difference));
    }
    if (!differences.empty()) {
        PrintResult("expect: the run differs from " + expected.path + " (" + std::to_string(differences.size()) +
                    " of " + std::to_string(expected.devices.size()) + " device(s))");
        return false;
    }
    // Builds text such as "device 1 5 poll(s) (2 held-off or no-descriptor left out), device 2 4
    // poll(s)".
    std::string counts;
    for (const auto& [id, polls] : expected.devices) {
        counts += (counts.empty() ? "" : ", ") + std::string("device ") + std::to_string(id) + " " +
                  std::to_string(polls.size()) + " poll(s)";
        const auto leftOut = expected.leftOut.find(id);
        if (leftOut != expected.leftOut.end()) {
            counts += " (" + std::to_string(leftOut->second) + " held-off or no-descriptor left out)";
        }
    }
    PrintResult("expect: the run matches " + expected.path + ": " + counts +
                ", the same outcomes and published registers");
    return true;
}

}  // namespace devhost
