#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostemu/Journal.h"

namespace devhost {

struct DeviceConfig;

// What one RefreshStatus call did. `published`: the device called SendSP during the call.
struct PollOutcome {
    unsigned int dataId = 0;
    std::int64_t startMs = 0;
    std::int64_t durationMs = 0;
    bool published = false;
    int result = 0;
};

// Everything a run reports: the device's calls into the host, and what devhost itself did to each
// device. Outputs (journal file, human view, history store) override what they show or keep.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    // A call the device made into the host, on the calling thread.
    virtual void hostCall(const hostemu::JournalEntry&) {}
    virtual void started(const DeviceConfig&, int initResult, int initSettingResult)
    {
        (void)initResult;
        (void)initSettingResult;
    }
    virtual void polled(const PollOutcome&) {}
    // LoadFromCache called by devhost; `origin` says where the bytes came from.
    virtual void cacheLoaded(unsigned int dataId, const std::string& origin, std::size_t length, int result)
    {
        (void)dataId;
        (void)origin;
        (void)length;
        (void)result;
    }
    virtual void controlDone(unsigned int dataId, int code, const std::string& text, int result,
                             const std::vector<std::uint8_t>& output)
    {
        (void)dataId;
        (void)code;
        (void)text;
        (void)result;
        (void)output;
    }
    // A device operation raised an exception; the device is dropped from the run.
    virtual void deviceFailed(unsigned int dataId, const std::string& operation, const std::string& message)
    {
        (void)dataId;
        (void)operation;
        (void)message;
    }
    // The device published its requested number of rounds and polls no more.
    virtual void roundsDone(unsigned int dataId, long long rounds)
    {
        (void)dataId;
        (void)rounds;
    }
};

// Hands every event to each of several outputs in turn.
class FanOut : public RunEvents {
public:
    void add(RunEvents& output) { outputs_.push_back(&output); }

    void hostCall(const hostemu::JournalEntry& r) override
    {
        for (RunEvents* o : outputs_) o->hostCall(r);
    }
    void started(const DeviceConfig& d, int initResult, int initSettingResult) override
    {
        for (RunEvents* o : outputs_) o->started(d, initResult, initSettingResult);
    }
    void polled(const PollOutcome& p) override
    {
        for (RunEvents* o : outputs_) o->polled(p);
    }
    void cacheLoaded(unsigned int id, const std::string& origin, std::size_t length, int result) override
    {
        for (RunEvents* o : outputs_) o->cacheLoaded(id, origin, length, result);
    }
    void controlDone(unsigned int id, int code, const std::string& text, int result,
                     const std::vector<std::uint8_t>& output) override
    {
        for (RunEvents* o : outputs_) o->controlDone(id, code, text, result, output);
    }
    void deviceFailed(unsigned int id, const std::string& operation, const std::string& message) override
    {
        for (RunEvents* o : outputs_) o->deviceFailed(id, operation, message);
    }
    void roundsDone(unsigned int id, long long rounds) override
    {
        for (RunEvents* o : outputs_) o->roundsDone(id, rounds);
    }

private:
    std::vector<RunEvents*> outputs_;
};

}  // namespace devhost
