#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Error.h"
#include "format/RecordFormat.h"

namespace devhost {

class ExpectError : public tools::Error {
public:
    explicit ExpectError(const std::string& message) : tools::Error(tools::kExitUsage, message) {}
};

// One poll as a journal records it, or as the run makes it.
struct PollRecord {
    std::string outcome;                // the journal's outcome name
    std::optional<int> failedRegister;  // the register whose request failed
    std::optional<int> exceptionCode;   // for "exception"
    std::optional<Registers> regs;      // the published registers
    std::size_t line = 0;               // the journal line of a recorded poll (from 1)
    bool packet = false;                // `line` is the packet number of a capture's poll
};

// Held-off and no-descriptor polls make no connection for a reason on devhost's side, and the replay
// moves past them; neither side's are compared or counted.
bool IsComparedPoll(const std::string& outcome);

// "exception 4 at register 60", "refused", "published": a poll's outcome as a difference names it.
std::string DescribeOutcome(const PollRecord& poll);

// The polls of a devhost journal that are compared, per data id, in recorded order; a published
// poll carries the registers of the device's SendSP line written during it.
struct ExpectedRun {
    std::string path;
    std::map<unsigned int, std::vector<PollRecord>> devices;
    std::map<unsigned int, long long> leftOut;  // held-off and no-descriptor polls per device
    std::vector<std::string> notes;             // published polls whose SendSP line is unreadable, one each
};

// Throws ExpectError naming the file and the line when it is not a journal with poll outcomes.
ExpectedRun ReadExpectedRun(const std::string& path);

// The first place where a device's run and its recording part.
struct Difference {
    unsigned int device = 0;
    long long poll = 0;      // 1 for the device's first compared poll; 0 for the device itself
    std::size_t line = 0;    // the journal line of the expected poll, 0 when there is none
    std::optional<int> reg;  // the register whose published value differs
    std::string expected;
    std::string got;
    bool packet = false;  // `line` is a capture's packet number
};

// "device 2, poll 7 (line 31): register 52: expected 1185, got 1186"; "(packet 31)" for a capture.
std::string DescribeDifference(const Difference& difference);

// Compares each device's polls, as the run makes them, with the recorded ones in order and keeps
// the first difference of each device. Devices may report from their own threads.
class RunComparison {
public:
    explicit RunComparison(ExpectedRun expected);

    // The data ids on one side only, as differences at poll 0.
    std::vector<Difference> compareDevices(const std::vector<unsigned int>& runDevices) const;
    // Compares the device's next poll; true once the device has made every poll recorded for it.
    bool observe(unsigned int device, const PollRecord& got);
    // The first difference of each device in data id order, a recorded poll the run did not make
    // counting as one.
    std::vector<Difference> differences() const;
    // Compared polls recorded for the device.
    long long recordedPolls(unsigned int device) const;
    // Polls the device made that were compared.
    long long comparedPolls(unsigned int device) const;
    const ExpectedRun& expected() const { return expected_; }

private:
    struct Progress {
        long long next = 0;  // index of the next recorded poll to compare
        std::optional<Difference> first;
    };

    const ExpectedRun expected_;
    mutable std::mutex mutex_;
    std::map<unsigned int, Progress> progress_;
};

// The difference between one recorded poll and one of the run, if any. The run's poll may show the
// outcome as recorded or as fieldsim's replay serves it (connect-timeout as refused, bad-reply at N
// as closed at N, ...).
std::optional<Difference> ComparePoll(const PollRecord& expected, const PollRecord& got);

}  // namespace devhost
