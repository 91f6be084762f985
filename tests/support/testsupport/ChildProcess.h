#pragma once
// Runs a program with captured stdout and stderr, with every wait bounded.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // argv[0] is the program path. Throws std::runtime_error if it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills the child by its pid if it is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next complete stdout line without its newline, or nothing if none arrives in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void signal(int sig);
    // The exit status (128 + signal number when killed by a signal), or nothing on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    const std::string& out() const { return out_; }  // stdout not yet returned by readLine
    const std::string& err() const { return err_; }

private:
    // Reads whatever is available within timeout; false when both pipes reached end of file.
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

}  // namespace testsupport
