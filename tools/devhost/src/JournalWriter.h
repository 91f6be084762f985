#pragma once
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "RunEvents.h"

namespace devhost {

// The --journal file: one JSON object per line for every call into the host and every call devhost
// makes into a device. Each line is flushed as it is written, so a stopped run leaves whole lines.
class JournalWriter : public RunEvents {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit JournalWriter(const std::string& path);
    ~JournalWriter() override;

    void hostCall(const hostemu::JournalEntry& record) override;
    void polled(const PollOutcome& poll) override;
    void cacheLoaded(unsigned int dataId, const std::string& origin, std::size_t length, int result) override;
    void controlDone(unsigned int dataId, int code, const std::string& text, int result,
                     const std::vector<std::uint8_t>& output) override;
    void deviceFailed(unsigned int dataId, const std::string& operation, const std::string& message) override;

    // The JSON object of one host call, as written on its line.
    static Json::Value HostCallJson(const hostemu::JournalEntry& record);

private:
    void write(const Json::Value& line);
    std::string format(const Json::Value& line);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace devhost
