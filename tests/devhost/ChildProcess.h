#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace devhost_test {

// A program run as a child with pipes on its standard streams, read as it writes. The destructor
// kills a child that is still running (by its own pid) and reaps it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeStdin(const std::string& text);
    void closeStdin();
    void sendSignal(int signal);

    // Waits until standard output holds `text` at least `count` times; false at the deadline.
    bool waitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout);
    // The exit status (128 + signal for a killed child), or nothing when the deadline passed first;
    // the child is then killed.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    std::string out() const;
    std::string err() const;

private:
    void readInto(int fd, std::string& sink);
    void joinReaders();

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

// Occurrences of `needle` in `text`.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace devhost_test
