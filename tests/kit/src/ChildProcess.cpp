/*
 * Starts a child on three pipes and lets two threads collect its stdout and stderr continuously,
 * so it cannot stall on a full pipe while the test does something else. The readers append under
 * mutex_ and signal changed_, which wakes readLine and waitForOutput. Once waitExit has reaped the
 * child it sets status_, and from then on the pid is no longer signalled or waited for, as the
 * system may reuse it.
 */
#include "testkit/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testkit {

int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the
    // search would not advance.
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int in[2], out[2], err[2];
    // The child keeps only the dup2 copies, which lose the close-on-exec flag. If it inherited the
    // write end of its own stdin, closeStdin would not give it end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // posix_spawn needs a null-terminated array; the pointers borrow from argv, which outlives the
    // call.
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are closed in this process by now; a write end kept here would stop the
    // readers from reaching end of file.
    stdin_ = in[1];
    if (rc != 0) {
        ::close(stdin_);
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawn returns its error number, so the message uses rc and not errno.
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
    // A child that exits before reading its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    outReader_ = std::thread(&ChildProcess::readInto, this, out[0], std::ref(out_));
    errReader_ = std::thread(&ChildProcess::readInto, this, err[0], std::ref(err_));
}

ChildProcess::~ChildProcess()
{
    closeStdin();
    // Killing comes before joining, because the readers block until the write ends of their pipes
    // are closed.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    joinReaders();
}

// Both waitExit and the destructor come here, so threads already joined are skipped.
void ChildProcess::joinReaders()
{
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
}

void ChildProcess::readInto(int fd, std::string& sink)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink.append(buffer, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
    }
    ::close(fd);
}

void ChildProcess::writeStdin(const std::string& text)
{
    if (stdin_ >= 0) {
        (void)!::write(stdin_, text.data(), text.size());
    }
}

void ChildProcess::closeStdin()
{
    if (stdin_ >= 0) {
        ::close(stdin_);
        // Makes a second close, or a later write, do nothing.
        stdin_ = -1;
    }
}

void ChildProcess::signal(int sig)
{
    if (!status_) {
        ::kill(pid_, sig);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A last line without a newline is not returned; it stays in out_, where out() shows it.
    if (!changed_.wait_for(lock, timeout, [&] { return out_.find('\n') != std::string::npos; })) {
        return std::nullopt;
    }
    const auto newline = out_.find('\n');
    std::string line = out_.substr(0, newline);
    out_.erase(0, newline + 1);
    return line;
}

bool ChildProcess::waitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return CountOf(out_, text) >= count; });
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so even a zero timeout checks once.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child killed by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The child is gone; its pipes reach end of file once the readers have drained them.
    joinReaders();
    return status_;
}

std::string ChildProcess::out() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

}  // namespace testkit
