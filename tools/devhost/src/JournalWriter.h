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
class JournalWriter {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit JournalWriter(const std::string& path);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void operator()(const event::HostCall& e);
    void operator()(const event::Poll& e);
    void operator()(const event::Cache& e);
    void operator()(const event::Control& e);
    void operator()(const event::Error& e);
    void operator()(const event::Start&) {}
    void operator()(const event::Stop&) {}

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
