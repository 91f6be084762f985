#pragma once
#include <map>
#include <mutex>

#include "RunEvents.h"

namespace devhost {

// The run as a person watches it on standard output: one line per published record and per alarm
// or report call, what devhost does to each device, and a poll failing or recovering.
class HumanView : public RunEvents {
public:
    void hostCall(const hostemu::JournalEntry& record) override;
    void started(const DeviceConfig& device, int initResult, int initSettingResult) override;
    void polled(const PollOutcome& poll) override;
    void cacheLoaded(unsigned int dataId, const std::string& origin, std::size_t length, int result) override;
    void controlDone(unsigned int dataId, int code, const std::string& text, int result,
                     const std::vector<std::uint8_t>& output) override;
    void deviceFailed(unsigned int dataId, const std::string& operation, const std::string& message) override;
    void roundsDone(unsigned int dataId, long long rounds) override;

private:
    std::mutex mutex_;
    std::map<unsigned int, long long> failedInARow_;
};

}  // namespace devhost
