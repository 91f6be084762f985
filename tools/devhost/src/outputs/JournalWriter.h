#pragma once
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "run/RunEvents.h"

namespace devhost {

// The --journal file: one JSON object per line for every call into the host and every call devhost
// makes into a device. The lines of a poll (its host calls, then its poll line) are gathered on the
// polling thread and go to the file in one write when the poll ends, with the device's error line
// when RefreshStatus threw; every other line (start, control, cache, error, host calls outside a
// poll) goes in one write as it is made. A run that ends, even by SIGINT or SIGTERM, has every line,
// since every poll finishes first. A killed run loses the lines of the polls still under way, and
// those after the cut of a write the kernel stopped part way (a last line without its newline,
// which the readers leave out); every line before stays whole. The first write error
// is reported on standard error at once, naming the file and the reason; the whole lines of that
// write stay, a line the disk cut short is taken back, and the journal then takes no more lines.
class JournalWriter {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit JournalWriter(const std::string& path);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void operator()(const event::HostCall& e);
    // From here until its Poll (or Error) event, this thread's lines are the poll's.
    void operator()(const event::PollStart& e);
    void operator()(const event::Poll& e);
    void operator()(const event::Cache& e);
    void operator()(const event::Control& e);
    void operator()(const event::Error& e);
    // Writes the register names of the device's signal-ID file, where it names any.
    void operator()(const event::Start& e);
    void operator()(const event::Stop&) {}

    // The JSON object of one host call, and the line written for it: formatted directly, byte for
    // byte as Format(HostCallJson(record)) would give it, without building the object.
    static Json::Value HostCallJson(const hostemu::JournalEntry& record);
    static std::string HostCallLine(const hostemu::JournalEntry& record);
    // The same for a poll's line.
    static Json::Value PollJson(const PollOutcome& poll);
    static std::string PollLine(const PollOutcome& poll);
    // A line as jsoncpp writes its object, "t", "device" and "call" first.
    static std::string Format(const Json::Value& line);

    // Why the journal stopped taking lines, or the empty text while it is fine.
    std::string failure() const;
    // Closes the file; a failing close is a write error too.
    void close();

private:
    static void AppendHostCallLine(const hostemu::JournalEntry& record, std::string& text);
    static void AppendPollLine(const PollOutcome& poll, std::string& text);

    // Writes the lines of the poll under way on this thread, if any, and `last` after them, in one write.
    void endPoll(const std::string& last);
    void write(const Json::Value& line);
    void write(const std::string& bytes);  // whole lines, in one write
    void fail(const std::string& reason);

    std::string path_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::size_t size_ = 0;  // bytes of whole lines written
    std::string failure_;
};

}  // namespace devhost
