#pragma once
// Runs a program as a child with pipes on its standard streams, read as it writes; every wait is
// bounded. The destructor kills a child that is still running (by its own pid) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class ChildProcess {
public:
    // argv[0] is the program path. Throws std::runtime_error if it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeStdin(const std::string& text);
    void closeStdin();
    void signal(int sig);

    // The next complete stdout line without its newline, or nothing if none arrives in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Waits until the unread stdout holds `text` at least `count` times; false at the deadline.
    bool waitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout);
    // The exit status (128 + signal number when killed by a signal), or nothing on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    std::string out() const;  // stdout not yet returned by readLine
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

}  // namespace testkit
