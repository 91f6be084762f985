/*
 * Checks a run, poll by poll, against a recorded one. ReadExpectedRun turns a journal into ordered
 * polls per device, and RunComparison takes those as its fixed reference. Each observe() call
 * advances that device's position and passes the pair to ComparePoll, which accepts the recorded
 * outcome or the one a replay would serve. The first difference per device is kept, and
 * differences() adds the recorded polls that were not reached. Positions are shared between
 * threads under one mutex, while the reference is constant and read without it.
 */
#include "expect/ExpectRecording.h"

#include <cstring>
#include <fstream>
#include <set>

#include "common/journal/Outcome.h"
#include "common/journal/RecordedPolls.h"

namespace devhost {
namespace {

using journal::Outcome;
using journal::OutcomeNamed;

// The signature is 15 characters plus the terminating zero, which the literal supplies, so all 16
// bytes are compared. A shorter or unopenable file fails the gcount test and counts as not SQLite.
bool IsSqlite(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[16] = {};
    file.read(header, sizeof header);
    return file.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", sizeof header) == 0;
}

// The outcome fieldsim's replay gives a recorded poll, where it cannot give the recorded one.
std::optional<PollRecord> AsReplayed(const PollRecord& recorded)
{
    const journal::Replayed replayed = journal::ReplayOf(OutcomeNamed(recorded.outcome), recorded.failedRegister);
    const std::optional<Outcome> met = journal::MetOnReplay(replayed.served);
    if (!met) {
        return std::nullopt;
    }
    PollRecord served = recorded;
    served.outcome = journal::OutcomeName(*met);
    served.failedRegister = replayed.reg != 0 ? std::optional<int>(replayed.reg) : std::nullopt;
    // A replay that looks just like the recording is reported as none, so messages mention a
    // replayed form just when it differs.
    if (served.outcome == recorded.outcome && served.failedRegister == recorded.failedRegister) {
        return std::nullopt;
    }
    return served;
}

bool SameOutcome(const PollRecord& a, const PollRecord& b)
{
    // The exception code counts for exception outcomes alone; for others a differing code is
    // ignored.
    return a.outcome == b.outcome && a.failedRegister == b.failedRegister &&
           (OutcomeNamed(a.outcome) != Outcome::Exception || a.exceptionCode == b.exceptionCode);
}

}  // namespace

bool IsComparedPoll(const std::string& outcome)
{
    return journal::IsCompared(OutcomeNamed(outcome));
}

std::string DescribeOutcome(const PollRecord& poll)
{
    std::string text = poll.outcome;
    if (OutcomeNamed(poll.outcome) == Outcome::Exception && poll.exceptionCode) {
        text += " " + std::to_string(*poll.exceptionCode);
    }
    if (poll.failedRegister) {
        text += " at register " + std::to_string(*poll.failedRegister);
    }
    return text;
}

ExpectedRun ReadExpectedRun(const std::string& path)
{
    // Tested before parsing so that a database gets a message naming the right kind of file rather
    // than a journal syntax error.
    if (IsSqlite(path)) {
        throw ExpectError("--expect: " + path +
                          " is a history database, which records no poll outcomes; give the journal of the run "
                          "(run --journal)");
    }
    journal::RecordedPolls recorded;
    try {
        std::ifstream file = journal::OpenJournal(path);
        recorded = journal::ReadRecordedPolls(file, path);
    } catch (const journal::JournalError& e) {
        throw ExpectError(std::string("--expect: ") + e.what());
    }
    if (recorded.devices.empty()) {
        throw ExpectError("--expect: " + path + " holds no poll lines of a devhost journal");
    }
    // One poll without an outcome rejects the whole file, since the polls after it could not be
    // lined up with the run's.
    if (recorded.firstPollWithoutOutcome) {
        throw ExpectError("--expect: " + path + ":" + std::to_string(*recorded.firstPollWithoutOutcome) +
                          ": a poll without \"outcome\" (a journal of an older devhost); --expect needs poll "
                          "outcomes");
    }
    ExpectedRun run;
    run.path = path;
    for (const auto& [id, device] : recorded.devices) {
        // Made before the loop so that a device whose polls are all left out still counts as
        // present in the recording.
        std::vector<PollRecord>& compared = run.devices[id];
        for (const journal::RecordedPoll& poll : device.polls) {
            const PollRecord record{poll.poll.outcome, poll.poll.failedRegister, poll.poll.exceptionCode, poll.regs,
                                    poll.line};
            if (IsComparedPoll(record.outcome)) {
                compared.push_back(record);
                if (poll.refusedRecord) {
                    run.notes.push_back(path + ":" + std::to_string(poll.refusedRecord->line) + ": " +
                                        poll.refusedRecord->reason + "; device " + std::to_string(id) + ", poll " +
                                        std::to_string(compared.size()) + " (line " + std::to_string(poll.line) +
                                        ") is compared by its outcome only");
                }
            } else {
                ++run.leftOut[id];
            }
        }
    }
    return run;
}

std::string DescribeDifference(const Difference& difference)
{
    std::string text = "device " + std::to_string(difference.device);
    // Poll 0 stands for the device as a whole, so there is no poll, line or register to name.
    if (difference.poll == 0) {
        return text + ": expected " + difference.expected + ", got " + difference.got;
    }
    text += ", poll " + std::to_string(difference.poll);
    if (difference.line != 0) {
        text += (difference.packet ? " (packet " : " (line ") + std::to_string(difference.line) + ")";
    }
    text += difference.reg ? ": register " + std::to_string(*difference.reg) : std::string(": outcome");
    return text + ": expected " + difference.expected + ", got " + difference.got;
}

std::optional<Difference> ComparePoll(const PollRecord& expected, const PollRecord& got)
{
    // The device and poll number stay 0 here, as this function sees just one pair; observe() fills
    // them in.
    Difference difference;
    difference.line = expected.line;
    difference.packet = expected.packet;
    const std::optional<PollRecord> replayed = AsReplayed(expected);
    // Either form is accepted: a recorded connect-timeout matches a run that shows
    // connect-timeout, and also one that shows refused, which is how the replay serves it.
    if (!SameOutcome(expected, got) && !(replayed && SameOutcome(*replayed, got))) {
        difference.expected = DescribeOutcome(expected);
        if (replayed) {
            difference.expected += " (replayed as " + DescribeOutcome(*replayed) + ")";
        }
        difference.got = DescribeOutcome(got);
        return difference;
    }
    // Registers are compared for published polls alone, and skipped when the recorded record was
    // unreadable, which leaves the outcome as the whole check.
    if (OutcomeNamed(got.outcome) != Outcome::Published || !expected.regs) {
        return std::nullopt;
    }
    // No register is set, so this is worded as an outcome difference although both polls were
    // published.
    if (!got.regs) {
        difference.expected = "the registers of a 63-byte record";
        difference.got = "a record of another length";
        return difference;
    }
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        if ((*expected.regs)[i] != (*got.regs)[i]) {
            // Turns the array position into a register number: with a first register of 50,
            // position 2 is register 52. The search stops at the first mismatch.
            difference.reg = kFirstRegister + static_cast<int>(i);
            difference.expected = std::to_string((*expected.regs)[i]);
            difference.got = std::to_string((*got.regs)[i]);
            return difference;
        }
    }
    return std::nullopt;
}

// The reference is const from here on, which is what lets recordedPolls() and compareDevices()
// read it without the lock.
RunComparison::RunComparison(ExpectedRun expected) : expected_(std::move(expected)) {}

std::vector<Difference> RunComparison::compareDevices(const std::vector<unsigned int>& runDevices) const
{
    std::vector<Difference> differences;
    // The set drops repeated ids and sorts them, so each device is reported once and in id order.
    const std::set<unsigned int> inRun(runDevices.begin(), runDevices.end());
    for (const auto& [id, polls] : expected_.devices) {
        if (inRun.count(id) == 0) {
            differences.push_back(Difference{id, 0, 0, std::nullopt, std::to_string(polls.size()) + " poll(s)",
                                             "no such device in this run"});
        }
    }
    for (unsigned int id : inRun) {
        if (expected_.devices.count(id) == 0) {
            differences.push_back(
                Difference{id, 0, 0, std::nullopt, "no such device (the recording has none)", "a device in this run"});
        }
    }
    return differences;
}

long long RunComparison::recordedPolls(unsigned int device) const
{
    // Uses find rather than [], so asking about an unknown device gives 0 and adds no entry.
    const auto found = expected_.devices.find(device);
    return found == expected_.devices.end() ? 0 : static_cast<long long>(found->second.size());
}

long long RunComparison::comparedPolls(unsigned int device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = progress_.find(device);
    return found == progress_.end() ? 0 : found->second.next;
}

bool RunComparison::observe(unsigned int device, const PollRecord& got)
{
    const long long recorded = recordedPolls(device);
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the entry on a device's first poll, including one that is not compared, starting at
    // position 0.
    Progress& progress = progress_[device];
    // A poll that is not compared leaves the position alone, so the next real poll still meets the
    // recorded one it belongs to.
    if (!IsComparedPoll(got.outcome)) {
        return progress.next >= recorded;
    }
    const long long index = progress.next++;
    // After a first difference the later polls are counted but not compared, so the result still
    // turns true when the recorded number is reached.
    if (progress.first) {
        return progress.next >= recorded;
    }
    // With 3 recorded polls, the third call moves next to 3 and returns true; a fourth has index 3
    // and is reported as poll 4, which the recording does not hold.
    if (index >= recorded) {
        progress.first = Difference{device,
                                    index + 1,
                                    0,
                                    std::nullopt,
                                    "no poll (the recording holds " + std::to_string(recorded) + ")",
                                    DescribeOutcome(got)};
    } else if (auto difference = ComparePoll(expected_.devices.at(device)[static_cast<std::size_t>(index)], got)) {
        difference->device = device;
        difference->poll = index + 1;
        progress.first = std::move(difference);
    }
    return progress.next >= recorded;
}

std::vector<Difference> RunComparison::differences() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids from both sides are joined because a recorded device may not have polled at all, and a
    // polling device may be absent from the recording.
    std::set<unsigned int> devices;
    for (const auto& entry : expected_.devices) {
        devices.insert(entry.first);
    }
    for (const auto& entry : progress_) {
        devices.insert(entry.first);
    }
    std::vector<Difference> differences;
    for (unsigned int id : devices) {
        const auto found = progress_.find(id);
        // A device that made no poll is treated as standing at position 0, so its first recorded
        // poll is the missing one.
        const Progress progress = found == progress_.end() ? Progress{} : found->second;
        if (progress.first) {
            differences.push_back(*progress.first);
            continue;
        }
        const auto recorded = expected_.devices.find(id);
        // With 5 polls recorded and 3 made, next is 3, so the entry at position 3 is reported as
        // missing poll 4. Mid-run this would also flag polls still to come, so the result is
        // meaningful as a final verdict once the run has ended.
        if (recorded != expected_.devices.end() && progress.next < static_cast<long long>(recorded->second.size())) {
            const PollRecord& missing = recorded->second[static_cast<std::size_t>(progress.next)];
            differences.push_back(
                Difference{id, progress.next + 1, missing.line, std::nullopt, DescribeOutcome(missing),
                           "no poll (the run ended after " + std::to_string(progress.next) + ")", missing.packet});
        }
    }
    return differences;
}

}  // namespace devhost
