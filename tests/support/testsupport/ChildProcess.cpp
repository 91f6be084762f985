/*
 * Starts a program with its stdout and stderr on two pipes and collects both streams into strings,
 * which callers read by line or after exit. The reading goes through pump, which readLine and
 * waitExit call in loops until a deadline on the steady clock. A set status_ means the child has
 * been reaped, after which its pid is no longer signalled or waited for.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left(Clock::time_point deadline) {
    // The cast drops fractions, so 0.9 ms left counts as 0 and the deadline as passed.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return remaining.count() > 0 ? remaining : std::chrono::milliseconds(0);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack close-on-exec, so the child keeps descriptors 1 and 2 while the
    // original pipe ends vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // These pointers borrow from argv's strings, and the list must end in a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // A timeout or an interrupted poll is no end of file, so the caller may try again. poll skips
    // a closed stream, whose descriptor is -1.
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
    const std::pair<int*, std::string*> streams[2] = {{&outFd_, &out_}, {&errFd_, &err_}};
    for (int i = 0; i < 2; ++i) {
        // A hang-up also sets revents; read then delivers what is left in the pipe, and 0 once it
        // is empty.
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(*streams[i].first, buffer, sizeof buffer);
        if (n > 0) {
            streams[i].second->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*streams[i].first);
            *streams[i].first = -1;
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a line already received is
        // returned even with a zero timeout. From "ab\ncd" this returns "ab" and keeps "cd".
        const auto newline = out_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_.substr(0, newline);
            out_.erase(0, newline + 1);
            return line;
        }
        if (left(deadline).count() == 0 || !pump(left(deadline))) return std::nullopt;
    }
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The pipes close when the program exits; draining them first keeps a chatty child from blocking.
    while (left(deadline).count() > 0 && pump(std::min(left(deadline), std::chrono::milliseconds(50)))) {
    }
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child killed by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (left(deadline).count() == 0) {
            return std::nullopt;
        } else {
            ::poll(nullptr, 0, 10);
        }
    }
    return status_;
}

}  // namespace testsupport
